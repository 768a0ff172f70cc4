#include "x_event_recorder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <utility>

namespace tf::testsupport {

using namespace std::chrono_literals;

namespace {

Display* as_display(void* display) {
  return static_cast<Display*>(display);
}

} // namespace

x_event_recorder_t::x_event_recorder_t(const std::string& display, int screen_width,
                                       int screen_height, std::uint32_t rgb)
    : display_{XOpenDisplay(display.c_str())} {
  Display* x = as_display(display_);
  if (x == nullptr) {
    return;
  }
  const int screen = DefaultScreen(x);
  window_ = XCreateSimpleWindow(x, RootWindow(x, screen), 0, 0, screen_width - 20,
                                screen_height - 20, 0, 0, rgb);
  XStoreName(x, window_, "recorder");
  XSelectInput(x, window_, KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
  XAutoRepeatOff(x);
  XMapRaised(x, window_);
  XSync(x, False);
  thread_ = std::thread([this, x] {
    while (!stop_) {
      while (XPending(x)) {
        XEvent event;
        XNextEvent(x, &event);
        record(&event);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
}

x_event_recorder_t::~x_event_recorder_t() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
  }
  if (display_ != nullptr) {
    XCloseDisplay(as_display(display_));
  }
}

void x_event_recorder_t::wait_until(const std::function<bool()>& enough, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock{mutex_};
      if (enough()) {
        break;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms); // nothing more on its way
}

std::vector<std::string> x_event_recorder_t::take(std::size_t count,
                                                  std::chrono::milliseconds wait) {
  wait_until([&] { return events_.size() >= count; }, wait);
  std::lock_guard lock{mutex_};
  return std::exchange(events_, {});
}

std::string x_event_recorder_t::take_text(std::size_t length, std::chrono::milliseconds wait) {
  wait_until([&] { return text_.size() >= length; }, wait);
  std::lock_guard lock{mutex_};
  return std::exchange(text_, {});
}

void x_event_recorder_t::record(void* raw) {
  XEvent& event = *static_cast<XEvent*>(raw);
  std::string text;
  char typed[16] = {};
  int typed_length = 0;
  if (event.type == KeyPress) {
    typed_length = XLookupString(&event.xkey, typed, sizeof typed, nullptr, nullptr);
  }
  if (event.type == KeyPress || event.type == KeyRelease) {
    // The key's symbol in the server's map now, on the level the Shift state picks.
    int per_key = 0;
    KeySym* syms = XGetKeyboardMapping(as_display(display_),
                                       static_cast<KeyCode>(event.xkey.keycode), 1, &per_key);
    KeySym lower = syms != nullptr && per_key > 0 ? syms[0] : NoSymbol;
    KeySym upper = syms != nullptr && per_key > 1 ? syms[1] : NoSymbol;
    if (syms != nullptr) {
      XFree(syms);
    }
    if (upper == NoSymbol) {
      XConvertCase(lower, &lower, &upper);
    }
    const char* name = XKeysymToString((event.xkey.state & ShiftMask) ? upper : lower);
    text = (event.type == KeyPress ? "press " : "release ") + std::string(name ? name : "?");
  } else if (event.type == ButtonPress || event.type == ButtonRelease) {
    text = "button " + std::to_string(event.xbutton.button) +
           (event.type == ButtonPress ? " down" : " up");
  }
  if (!text.empty()) {
    std::lock_guard lock{mutex_};
    events_.push_back(std::move(text));
    text_.append(typed, static_cast<std::size_t>(std::max(typed_length, 0)));
  }
}

std::vector<std::string> keys_down(const std::string& display_name) {
  Display* x = XOpenDisplay(display_name.c_str());
  if (x == nullptr) {
    return {"?"};
  }
  char keys[32] = {};
  XQueryKeymap(x, keys);
  std::vector<std::string> down;
  for (int code = 0; code < 256; ++code) {
    if ((keys[code / 8] & (1 << (code % 8))) == 0) {
      continue;
    }
    int per_key = 0;
    KeySym* syms = XGetKeyboardMapping(x, static_cast<KeyCode>(code), 1, &per_key);
    const char* name = syms != nullptr && per_key > 0 ? XKeysymToString(syms[0]) : nullptr;
    down.push_back(name != nullptr ? name : std::to_string(code));
    if (syms != nullptr) {
      XFree(syms);
    }
  }
  XCloseDisplay(x);
  return down;
}

} // namespace tf::testsupport
