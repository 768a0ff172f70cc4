#pragma once
// The app's one handler for the events of all its windows. It reacts to four cases and hands
// the work to their owners: a join window destroyed (the session's routing and browser view),
// the main window asked to close while sharing with no tray (sharing stops), the main window
// resized (the page hears its state) and the pill moved during a drag (its settling starts
// again). Every other event is ignored. It runs on the event loop and never blocks there.

#include "webshell/app.h"

#include <cstdint>
#include <functional>

namespace window_events {

// What the handler starts as tasks of their own.
struct WindowEventActions {
  std::function<void(const webshell::App&)> stop_sharing;
  std::function<void(const webshell::App&, std::uint64_t generation)> settle_after_drag;
};

// The running app's: the host's stop of sharing and the pill's settling after a drag.
WindowEventActions app_actions();

webshell::WindowEventListener handler(WindowEventActions actions = app_actions());

} // namespace window_events
