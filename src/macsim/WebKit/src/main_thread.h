#pragma once
// Work for GLib's main context (the thread that runs the toolkit's loop).

#include <functional>

namespace macsim::webkit {

// Runs `work` on the main context: at once when called there, else queued.
void on_main(std::function<void()> work);

} // namespace macsim::webkit
