#pragma once
// The quit action's flow: finds the host, asks the host list to quit the app that runs on it
// and ends the event loop with 0 once the host list reports the quit done. Its page shows the
// signals; a failure is the page's to show.

#include <QObject>
#include <QString>
#include <QVariant>

class ComputerManager;
class NvComputer;

namespace CliQuitStream {

class LauncherPrivate;

class Launcher : public QObject {
  Q_OBJECT

public:
  explicit Launcher(QString computer, QObject* parent = nullptr);
  ~Launcher() override;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Q_INVOKABLE void execute(ComputerManager* manager);
  Q_INVOKABLE bool isExecuted() const;

signals:
  void searchingComputer();
  void quittingApp();
  void failed(QString text);

private slots:
  void onComputerFound(NvComputer* computer);
  void onComputerSeekTimeout();
  void onQuitAppCompleted(QVariant error);

private:
  // The record connects these slots as its steps need them.
  friend class LauncherPrivate;
  LauncherPrivate* const m_Private;
};

} // namespace CliQuitStream
