#pragma once
// The list action's flow: finds the host, asks it for its apps and prints them on standard
// output, plain or as CSV, then ends the event loop with the outcome as its exit code (0
// listed, 1 the app list could not be read, -1 the host was not found online or is not paired).
// It has no page: the entry calls execute once and runs the event loop.

#include "listcommandlineparser.h"

#include <QObject>
#include <QString>

class ComputerManager;
class NvComputer;

namespace CliListApps {

class LauncherPrivate;

class Launcher : public QObject {
  Q_OBJECT

public:
  Launcher(QString computer, ListCommandLineParser parser, QObject* parent = nullptr);
  ~Launcher() override;
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  Q_INVOKABLE void execute(ComputerManager* manager);
  Q_INVOKABLE bool isExecuted() const;

private slots:
  void onComputerFound(NvComputer* computer);
  void onComputerSeekTimeout();

private:
  // The record connects these slots as its steps need them.
  friend class LauncherPrivate;
  LauncherPrivate* const m_Private;
};

} // namespace CliListApps
