#pragma once
// The pair action's flow: find the typed host online, pair it with the given PIN or one made
// up here, and tell the page each step. The page shows the steps and ends the program.

#include <QObject>
#include <QString>

class ComputerManager;
class NvComputer;

namespace CliPair {

class LauncherPrivate;

class Launcher : public QObject {
  Q_OBJECT
  Q_DECLARE_PRIVATE_D(m_DPtr, Launcher)

public:
  explicit Launcher(QString computer, QString predefinedPin, QObject* parent = nullptr);
  ~Launcher() override;

  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Q_INVOKABLE void execute(ComputerManager* manager);
  Q_INVOKABLE bool isExecuted() const;

signals:
  void searchingComputer();
  void pairing(QString pcName, QString pin);
  void failed(QString text);
  void success();

private slots:
  void onComputerFound(NvComputer* computer);
  void onPairingCompleted(NvComputer* computer, QString error);
  void onTimeout();

private:
  LauncherPrivate* m_DPtr;
};

} // namespace CliPair
