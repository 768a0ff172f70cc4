#pragma once
// What the host-task and seeker tests share: waiting under the Qt event loop, the host list's
// signals as they arrived, and the log lines the code wrote.

#include "log_capture.h"
#include "computermanager.h"
#include "nvhttp.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace tasks_test {

// Runs the event loop until done() holds or the time is up; whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);
// Runs the event loop for that long (to see that nothing more arrives).
void runEventsFor(int ms);

// Empties the settings store, so that the next host list starts without hosts.
void clearStore();

// Launches an app on the host as a player's stream asks for one (720p at 60 frames, H.264,
// stereo, 5 Mb/s); its session address. Throws what NvHTTP throws.
QString launchApp(NvHTTP& http, int appId);

// The host list's four signals, in arrival order (each on the interface thread).
struct ManagerSignals {
  explicit ManagerSignals(ComputerManager& manager);

  struct Added {
    bool success;
    bool blocked;
  };
  QList<Added> added;
  QList<NvComputer*> changed;
  QList<QPair<NvComputer*, QString>> paired;
  QList<QVariant> quit;
};

using tp_backend_test::LogCapture;

} // namespace tasks_test
