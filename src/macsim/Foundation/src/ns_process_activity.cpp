// Process activities. Keeping the display awake is the X server's screen saver suspended,
// on a connection of the activity's own (the suspension ends when it closes).

#include "Foundation/NSProcessInfo.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

class NSProcessActivity {
public:
  explicit NSProcessActivity(std::uint64_t options) {
    if (!(options & NSActivityIdleDisplaySleepDisabled)) return;
    display_ = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (display_ && XScreenSaverQueryExtension(display_, &event_base, &error_base)) {
      XScreenSaverSuspend(display_, True);
      XFlush(display_);
    }
  }
  ~NSProcessActivity() { end(); }
  void end() {
    const std::lock_guard lock(mutex_);
    if (!display_) return;
    XScreenSaverSuspend(display_, False);
    XCloseDisplay(display_);
    display_ = nullptr;
  }

private:
  std::mutex mutex_;
  Display* display_ = nullptr;
};

NSActivityToken NSProcessInfo::beginActivityWithOptions(std::uint64_t options, const std::string&) {
  return std::make_shared<NSProcessActivity>(options);
}

void NSProcessInfo::endActivity(const NSActivityToken& activity) {
  if (activity) activity->end();
}
