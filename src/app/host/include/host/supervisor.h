#pragma once
// The engine supervisor: the one task that keeps the app's picture of its engine current. It
// finds the engine and makes the link, notices when the engine goes away or restarts, keeps
// the engine child of this computer running while hosting is on, and sleeps 1 s while sharing
// (or watching closely), else 5 s, unless woken.

#include "host/engine_state.h"
#include "host/guests.h"
#include "webshell/app.h"

#include <chrono>
#include <mutex>
#include <string>

namespace host {

// The last tick's summary, which the tray is drawn from.
class TickSummaries {
public:
  TickSummary get() const {
    std::lock_guard lock(m_mutex);
    return m_summary;
  }
  void set(TickSummary summary) {
    std::lock_guard lock(m_mutex);
    m_summary = std::move(summary);
  }

private:
  mutable std::mutex m_mutex;
  TickSummary m_summary;
};

// The supervisor's state across ticks.
class Supervisor {
public:
  Supervisor(webshell::App app, bool open_main_window);
  // One tick: the check while there is no link, the polls while there is one, the engine
  // child; the time to sleep before the next tick unless woken.
  std::chrono::steady_clock::duration tick();

private:
  webshell::App m_app;
  bool m_open_main_window;
  SeenNotices m_seen;
};

// Runs as a task of the async runtime and never ends; `open_main_window`: show the main window
// once, after the first check.
void engine_supervisor(const webshell::App& app, bool open_main_window);

// Whether the main window or the panel is on screen (visible and not minimised); asked on the
// event loop.
bool app_window_shown(const webshell::App& app);

// Stores the state; a change is logged ("engine status: ...") and the main window refreshed.
void set_engine_state(const webshell::App& app, EngineState state);

} // namespace host
