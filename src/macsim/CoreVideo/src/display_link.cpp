#include <CoreFoundation/macsim_object.h>
#include <CoreVideo/CVDisplayLink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace macsim::cv {
namespace {
CFTypeID display_link_type() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}
} // namespace

// What the link's thread uses: shared, so that a link let go from its own callback leaves the
// thread what it needs to end.
struct link_state_t {
  std::mutex mutex;
  std::condition_variable cv;
  CVDisplayLinkOutputCallback callback = nullptr;
  void* context = nullptr;
  bool running = false;
  std::thread thread;
};

class display_link_t : public macsim::cf::object_t {
public:
  display_link_t(CGDirectDisplayID display, double period_s)
      : object_t{display_link_type()}, display{display}, period_s{period_s} {}
  ~display_link_t() override { stop(); }

  static void run(display_link_t* link, const std::shared_ptr<link_state_t>& state, double period_s) {
    using clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>{period_s});
    constexpr std::int32_t scale = 1'000'000'000;
    const auto period_ns = static_cast<std::int64_t>(period_s * scale);
    constexpr std::uint64_t flags =
        kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid | kCVTimeStampVideoRefreshPeriodValid;
    auto next = clock::now() + period;
    std::int64_t refreshes = 0;
    std::unique_lock lock{state->mutex};
    while (!state->cv.wait_until(lock, next, [&] { return !state->running; })) {
      const auto callback = state->callback;
      void* const context = state->context;
      lock.unlock();
      timespec ts{};
      ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
      const auto host = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
                        static_cast<std::uint64_t>(ts.tv_nsec);
      ++refreshes;
      const CVTimeStamp now{0, scale, refreshes * period_ns, host, 1.0, period_ns, flags, 0};
      const CVTimeStamp output{0, scale, (refreshes + 1) * period_ns,
                               host + static_cast<std::uint64_t>(period_ns), 1.0, period_ns, flags, 0};
      CVOptionFlags out = 0;
      callback(link, &now, &output, 0, &out, context);
      lock.lock();
      next += period;
      // A late thread skips the refreshes it missed rather than calling for each at once.
      while (next <= clock::now()) {
        next += period;
      }
    }
  }

  CVReturn start() {
    std::lock_guard lock{state->mutex};
    if (state->callback == nullptr) {
      return kCVReturnDisplayLinkCallbacksNotSet;
    }
    if (state->running) {
      return kCVReturnDisplayLinkAlreadyRunning;
    }
    state->running = true;
    state->thread = std::thread{[this, shared = state, period = period_s] { run(this, shared, period); }};
    return kCVReturnSuccess;
  }

  void stop() {
    std::thread ending;
    {
      std::lock_guard lock{state->mutex};
      state->running = false;
      if (state->thread.joinable() && state->thread.get_id() == std::this_thread::get_id()) {
        // From its own callback: the thread ends once the callback returns, on its share of
        // the state, even when the link goes meanwhile.
        state->thread.detach();
      } else {
        ending = std::move(state->thread);
      }
    }
    state->cv.notify_all();
    if (ending.joinable()) {
      ending.join();
    }
  }

  const CGDirectDisplayID display;
  const double period_s;
  const std::shared_ptr<link_state_t> state = std::make_shared<link_state_t>();
};

} // namespace macsim::cv

using macsim::cv::display_link_t;

namespace {

std::vector<CGDirectDisplayID> active_displays() {
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) {
    return {};
  }
  std::vector<CGDirectDisplayID> ids(count);
  if (CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess) {
    return {};
  }
  ids.resize(count);
  return ids;
}

double refresh_period(CGDirectDisplayID display) {
  double rate = 0;
  if (CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display)) {
    rate = CGDisplayModeGetRefreshRate(mode);
    CGDisplayModeRelease(mode);
  }
  return 1.0 / (rate > 0 ? rate : 60.0);
}

CVReturn create(CGDirectDisplayID display, CVDisplayLinkRef* link_out) {
  *link_out = new display_link_t{display, refresh_period(display)};
  return kCVReturnSuccess;
}

} // namespace

CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* link_out) {
  if (link_out == nullptr) {
    return kCVReturnInvalidArgument;
  }
  *link_out = nullptr;
  for (const CGDirectDisplayID id : active_displays()) {
    if (id == display) {
      return create(display, link_out);
    }
  }
  return kCVReturnInvalidDisplay;
}

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* link_out) {
  if (link_out == nullptr) {
    return kCVReturnInvalidArgument;
  }
  *link_out = nullptr;
  const auto displays = active_displays();
  if (displays.empty()) {
    return kCVReturnInvalidDisplay;
  }
  for (const CGDirectDisplayID id : displays) {
    if (CGDisplayIsMain(id)) {
      return create(id, link_out);
    }
  }
  return create(displays.front(), link_out);
}

CVDisplayLinkRef CVDisplayLinkRetain(CVDisplayLinkRef link) {
  if (link != nullptr) {
    CFRetain(link);
  }
  return link;
}

void CVDisplayLinkRelease(CVDisplayLinkRef link) {
  if (link != nullptr) {
    CFRelease(link);
  }
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void* context) {
  if (link == nullptr) {
    return kCVReturnInvalidArgument;
  }
  std::lock_guard lock{link->state->mutex};
  link->state->callback = callback;
  link->state->context = context;
  return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef link) {
  if (link == nullptr) {
    return kCVReturnInvalidArgument;
  }
  return link->start();
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef link) {
  if (link == nullptr) {
    return kCVReturnInvalidArgument;
  }
  link->stop();
  return kCVReturnSuccess;
}

Boolean CVDisplayLinkIsRunning(CVDisplayLinkRef link) {
  if (link == nullptr) {
    return false;
  }
  std::lock_guard lock{link->state->mutex};
  return link->state->running;
}

CGDirectDisplayID CVDisplayLinkGetCurrentCGDisplay(CVDisplayLinkRef link) {
  return link ? link->display : kCGNullDirectDisplay;
}

double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef link) {
  return link ? link->period_s : 0.0;
}
