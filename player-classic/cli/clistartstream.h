#pragma once
// The stream action's flow: finds the host, then the app by name in the host's list, asks
// before another running app is quit, and hands a new session for the app to its page, which
// runs it. Failures are the page's to show.

#include <QObject>
#include <QString>
#include <QVariant>

class ComputerManager;
class NvComputer;
class Session;
class StreamingPreferences;

namespace CliStartStream {

class LauncherPrivate;

class Launcher : public QObject {
  Q_OBJECT

public:
  Launcher(QString computer, QString appName, StreamingPreferences* preferences, QObject* parent = nullptr);
  ~Launcher() override;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Q_INVOKABLE void execute(ComputerManager* manager);
  Q_INVOKABLE void quitRunningApp();
  Q_INVOKABLE bool isExecuted() const;

signals:
  void searchingComputer();
  void searchingApp();
  // The receiver takes the session: the launcher keeps no reference to it.
  void sessionCreated(QString appName, Session* session);
  void failed(QString text);
  void appQuitRequired(QString appName);

private slots:
  void onComputerFound(NvComputer* computer);
  void onComputerUpdated(NvComputer* computer);
  void onTimeout();
  void onQuitAppCompleted(QVariant error);

private:
  // The record connects these slots as its steps need them.
  friend class LauncherPrivate;
  LauncherPrivate* const m_Private;
};

} // namespace CliStartStream
