// Making the overlay: the panels over every screen but the engine's own virtual display,
// built on the main thread once it is known to serve its queue; and the testing functions.
#include "coach_service/macos/coach_overlay_impl.h"

#include "core/logging.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSScreen.h>
#include <Foundation/NSNotificationCenter.h>
#include <dispatch/dispatch.h>

#include <condition_variable>

using namespace std::chrono_literals;

namespace platf {
namespace {

// The engine's virtual displays carry this name; marks on them would be streamed.
const char* const virtual_display_name = "Tallowfen";
constexpr auto main_queue_check = 500ms;

std::shared_ptr<CoachOverlayPanel> make_panel(const NSScreen& screen) {
  auto panel = std::make_shared<CoachOverlayPanel>(screen.frame(), NSWindowStyleMaskNonactivatingPanel,
                                                   NSBackingStoreBuffered, false);
  if (panel->windowNumber() == 0) {
    return nullptr;
  }
  panel->setCollectionBehavior(NSWindowCollectionBehaviorCanJoinAllSpaces | NSWindowCollectionBehaviorStationary |
                               NSWindowCollectionBehaviorIgnoresCycle |
                               NSWindowCollectionBehaviorFullScreenAuxiliary);
  panel->setIgnoresMouseEvents(true);
  panel->setOpaque(false);
  panel->setBackgroundColor(nullptr);
  panel->setHasShadow(false);
  panel->setSharingType(NSWindowSharingNone);
  panel->setReleasedWhenClosed(false);
  panel->setHidesOnDeactivate(false);
  panel->setFloatingPanel(true);
  panel->setBecomesKeyOnlyIfNeeded(true);
  panel->setLevel(NSScreenSaverWindowLevel);
  return panel;
}

// Whatever holds the main-queue handshake; the work queued there may outlive the wait.
struct handshake_t {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool signalled = false;
  bool built = false;
  bool abandoned = false;
  std::shared_ptr<overlay_core_t> core;
};

// Builds the panels, watches the screens and starts the exclusion (main thread); null
// when no panel could be made.
std::shared_ptr<overlay_core_t> make_core() {
  auto core = std::make_shared<overlay_core_t>();
  if (!core->build_panels()) {
    return nullptr;
  }
  std::weak_ptr<overlay_core_t> weak = core;
  core->screen_observer = NSNotificationCenter::defaultCenter().addObserverForName(
      NSApplicationDidChangeScreenParametersNotification, [weak](const NSNotification&) {
        // Posted on the main thread.
        if (auto self = weak.lock(); self && self->alive) {
          self->screens_changed();
        }
      });
  core->apply_exclusion();
  return core;
}

mac_coach_overlay_t* as_mac(const coach_overlay_t& overlay) {
  return dynamic_cast<mac_coach_overlay_t*>(const_cast<coach_overlay_t*>(&overlay));
}

} // namespace

bool overlay_core_t::build_panels() {
  const auto screens = NSScreen::screens();
  if (screens.empty()) {
    return false;
  }
  const double first_height = screens.front().frame().size.height;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const auto& screen = screens[i];
    const auto number = screen.deviceDescription().find(NSScreenNumber);
    if (number == screen.deviceDescription().end() || screen.localizedName() == virtual_display_name) {
      continue;
    }
    const NSRect frame = screen.frame();
    // Desktop points, top-left origin: what the display services report for the screen.
    const CGRect bounds{{frame.origin.x, first_height - (frame.origin.y + frame.size.height)}, frame.size};
    auto panel = make_panel(screen);
    if (!panel) {
      take_down_panels(); // a partial set would leave screens without marks unnoticed
      return false;
    }
    auto view = std::make_shared<CoachOverlayView>(NSRect{{0, 0}, frame.size});
    view->setWantsLayer(true);
    view->layer()->setBackgroundColor(nullptr);
    view->displayBounds = bounds;
    panel->setContentView(view);
    panels.push_back(screen_panel_t{number->second, bounds, i == 0, std::move(panel), std::move(view)});
  }
  return !panels.empty();
}

std::unique_ptr<coach_overlay_t> coach_overlay(std::stop_token stop) {
  if (pthread_main_np()) {
    auto core = make_core();
    return core ? std::make_unique<mac_coach_overlay_t>(std::move(core)) : nullptr;
  }
  auto handshake = std::make_shared<handshake_t>();
  dispatch_async(dispatch_get_main_queue(), [handshake] {
    std::lock_guard lock{handshake->mutex};
    handshake->signalled = true;
    handshake->cv.notify_all();
  });
  std::unique_lock lock{handshake->mutex};
  if (!handshake->cv.wait_for(lock, stop, main_queue_check, [&] { return handshake->signalled; })) {
    handshake->abandoned = true;
    if (!stop.stop_requested()) {
      TF_LOG(info) << "Coach: no main event loop; the host screen can't show marks";
    }
    return nullptr;
  }
  lock.unlock();
  dispatch_async(dispatch_get_main_queue(), [handshake] {
    {
      std::lock_guard guard{handshake->mutex};
      if (handshake->abandoned) {
        return;
      }
    }
    auto core = make_core();
    std::lock_guard guard{handshake->mutex};
    if (handshake->abandoned) {
      if (core) {
        // Nobody waits for these panels any more.
        core->alive = false;
        core->take_down_panels();
        if (core->screen_observer != 0) {
          NSNotificationCenter::defaultCenter().removeObserver(core->screen_observer);
        }
      }
      return;
    }
    handshake->core = std::move(core);
    handshake->built = true;
    handshake->cv.notify_all();
  });
  lock.lock();
  if (!handshake->cv.wait(lock, stop, [&] { return handshake->built; })) {
    handshake->abandoned = true;
    return nullptr;
  }
  auto core = std::move(handshake->core);
  return core ? std::make_unique<mac_coach_overlay_t>(std::move(core)) : nullptr;
}

std::unique_ptr<coach_overlay_t> coach_overlay() {
  return coach_overlay(std::stop_token{});
}

namespace coach_overlay_testing {

std::vector<panel_t> panels(const coach_overlay_t& overlay) {
  std::vector<panel_t> out;
  auto* mac = as_mac(overlay);
  if (mac == nullptr) {
    return out;
  }
  on_main_sync([&] {
    for (const auto& p : mac->core()->panels) {
      out.push_back(panel_t{p.display, p.bounds.origin.x, p.bounds.origin.y, p.bounds.size.width,
                            p.bounds.size.height, p.panel->windowNumber(), p.panel->isVisible(),
                            p.panel->drawing, p.panel->ignoresMouseEvents(), p.panel->isKeyWindow()});
    }
  });
  return out;
}

std::shared_ptr<CALayer> root_layer(const coach_overlay_t& overlay, std::size_t panel) {
  std::shared_ptr<CALayer> root;
  auto* mac = as_mac(overlay);
  if (mac == nullptr) {
    return root;
  }
  on_main_sync([&] {
    const auto& all = mac->core()->panels;
    if (panel < all.size()) {
      root = all[panel].view->layer();
    }
  });
  return root;
}

void set_test_override(coach_overlay_t& overlay, bool on) {
  if (auto* mac = as_mac(overlay)) {
    mac->core()->test_override.store(on);
  }
}

bool run_until_excluded(const coach_overlay_t& overlay, std::chrono::milliseconds timeout) {
  auto* mac = as_mac(overlay);
  if (mac == nullptr) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!mac->core()->exclusion_done->load()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    macsim::dispatch::run_main_queue_for(20ms);
  }
  return true;
}

void run_main_loop(std::chrono::milliseconds duration) {
  macsim::dispatch::run_main_queue_for(duration);
}

bool feed_key(coach_overlay_t& overlay, std::uint16_t key_code, std::uint64_t modifier_flags, bool repeat,
              std::int64_t source_pid) {
  auto* mac = as_mac(overlay);
  if (mac == nullptr) {
    return false;
  }
  NSEvent::fields_t fields;
  fields.type = NSEventTypeKeyDown;
  fields.key_code = key_code;
  fields.modifier_flags = modifier_flags;
  fields.repeat = repeat;
  fields.source_pid = source_pid;
  return mac->core()->handle_key(NSEvent{fields});
}

std::uint64_t hotkey_watch_updates(const coach_overlay_t& overlay) {
  auto* mac = as_mac(overlay);
  return mac == nullptr ? 0 : mac->core()->hotkey_updates.load();
}

std::uint64_t scenes_shown(const coach_overlay_t& overlay) {
  auto* mac = as_mac(overlay);
  return mac == nullptr ? 0 : mac->core()->scenes_shown.load();
}

bool hotkey_monitors_installed(const coach_overlay_t& overlay) {
  bool installed = false;
  if (auto* mac = as_mac(overlay)) {
    on_main_sync([&] { installed = mac->core()->global_monitor != 0 || mac->core()->local_monitor != 0; });
  }
  return installed;
}

void set_idle_timeout(coach_overlay_t& overlay, std::chrono::milliseconds timeout) {
  if (auto* mac = as_mac(overlay)) {
    on_main_sync([&] { mac->core()->idle_timeout = timeout; });
  }
}

} // namespace coach_overlay_testing
} // namespace platf
