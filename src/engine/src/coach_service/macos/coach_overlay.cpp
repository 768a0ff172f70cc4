// The overlay object: capture exclusion, showing scenes, the hot key, screen changes and
// destruction. Draw mode is in coach_overlay_draw.cpp, making it in coach_overlay_make.cpp.
#include "coach_service/macos/coach_overlay_impl.h"

#include "coach_service/macos/coach_overlay_layers.h"
#include "core/logging.h"
#include "video/macos/sc_video.h"

#include <AppKit/NSApplication.h>
#include <Foundation/NSNotificationCenter.h>
#include <QuartzCore/CATransaction.h>
#include <dispatch/dispatch.h>

#include <unistd.h>

namespace platf {

void on_main_async(std::function<void()> work) {
  if (pthread_main_np()) {
    work();
  } else {
    dispatch_async(dispatch_get_main_queue(), std::move(work));
  }
}

void on_main_sync(const std::function<void()>& work) {
  if (pthread_main_np()) {
    work();
  } else {
    dispatch_sync(dispatch_get_main_queue(), work);
  }
}

bool overlay_core_t::capture_excluded() const {
  if (test_override.load()) {
    return true;
  }
  return excluded->load() && sck::exclusion_intact();
}

void overlay_core_t::apply_exclusion() {
  std::vector<std::uint32_t> ids;
  for (const auto& p : panels) {
    ids.push_back(static_cast<std::uint32_t>(p.panel->windowNumber()));
  }
  const auto attempt = ++exclusion_attempt;
  exclusion_done->store(false);
  auto self = shared_from_this();
  dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED_ID, 0), [self, ids, attempt] {
    const bool ok = sck::set_exclusion(sck::exclusion_owner_e::coach_overlay, ids);
    if (attempt != self->exclusion_attempt.load()) {
      return; // the screens changed meanwhile; a newer attempt decides
    }
    self->excluded->store(ok);
    self->exclusion_done->store(true);
    if (!ok) {
      TF_LOG(warning) << "Coach: the overlay could not be left out of screen capture; the host screen shows no marks";
    }
  });
}

void overlay_core_t::show(const coach_scene_t& scene, bool is_excluded) {
  ++scenes_shown;
  const bool draw = scene_draws(scene, is_excluded);
  std::vector<panel_action_e> actions;
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  for (auto& p : panels) {
    const panel_view_t view{p.bounds, p.main_display, p.panel->drawing, p.panel->backingScaleFactor()};
    actions.push_back(show_scene(*p.view->layer(), scene, view, draw));
  }
  CATransaction::commit();
  for (std::size_t i = 0; i < panels.size(); ++i) {
    auto& panel = *panels[i].panel;
    if (actions[i] == panel_action_e::front) {
      panel.orderFrontRegardless();
    } else if (actions[i] == panel_action_e::hide && !panel.drawing) {
      panel.orderOut();
    }
  }
}

bool overlay_core_t::handle_key(const NSEvent& event) {
  constexpr auto chord = NSEventModifierFlagShift | NSEventModifierFlagControl | NSEventModifierFlagOption;
  constexpr auto watched = chord | NSEventModifierFlagCommand;
  if (event.keyCode() != 35 || (event.modifierFlags() & watched) != chord || event.isARepeat() ||
      event.macsim_sourceUnixProcessID() == ::getpid()) {
    return false;
  }
  std::function<void()> callback;
  {
    std::lock_guard lock{mutex};
    callback = on_hotkey;
  }
  if (callback) {
    dispatch_async(dispatch_get_global_queue(QOS_CLASS_USER_INTERACTIVE_ID, 0), std::move(callback));
  }
  return true;
}

void overlay_core_t::apply_hotkey_watch(bool on) {
  ++hotkey_updates;
  const bool installed = global_monitor != 0 || local_monitor != 0;
  if (on && !installed) {
    std::weak_ptr<overlay_core_t> weak = weak_from_this();
    global_monitor = NSEvent::addGlobalMonitorForEventsMatchingMask(NSEventMaskKeyDown, [weak](const NSEvent& e) {
      if (auto self = weak.lock(); self && self->alive) {
        self->handle_key(e);
      }
    });
    local_monitor = NSEvent::addLocalMonitorForEventsMatchingMask(
        NSEventMaskKeyDown, [weak](std::shared_ptr<NSEvent> e) -> std::shared_ptr<NSEvent> {
          auto self = weak.lock();
          if (self && self->alive && self->handle_key(*e)) {
            return nullptr; // the hot key is ours alone
          }
          return e;
        });
  } else if (!on && installed) {
    NSEvent::removeMonitor(global_monitor);
    NSEvent::removeMonitor(local_monitor);
    global_monitor = 0;
    local_monitor = 0;
  }
}

void overlay_core_t::take_down_panels() {
  for (auto& p : panels) {
    p.view->onStroke = nullptr;
    p.view->onDone = nullptr;
    p.panel->orderOut();
    p.panel->close();
  }
  panels.clear();
}

void overlay_core_t::screens_changed() {
  excluded->store(false);
  const bool was_drawing = draw_mode.exchange(false);
  stop_idle_timer();
  take_down_panels();
  if (build_panels()) {
    apply_exclusion();
  }
  if (was_drawing) {
    // The new panels start outside draw mode; whoever switched it on hears that it ended.
    std::function<void(const coach_draw_event_t&)> callback;
    {
      std::lock_guard lock{mutex};
      callback = on_draw_event;
    }
    if (callback) {
      callback(coach_draw_event_t{1, 0, false, false, {}});
    }
  }
}

void mac_coach_overlay_t::show(const coach_scene_t& scene) {
  const bool is_excluded = m_core->capture_excluded();
  {
    std::lock_guard lock{m_core->scene_mutex};
    m_core->next_scene.emplace(scene, is_excluded);
    if (m_core->show_queued) {
      return; // the show already queued takes this scene instead
    }
    m_core->show_queued = true;
  }
  on_main_async([core = m_core] {
    std::optional<std::pair<coach_scene_t, bool>> next;
    {
      std::lock_guard lock{core->scene_mutex};
      next.swap(core->next_scene);
      core->show_queued = false;
    }
    if (next && core->alive) {
      core->show(next->first, next->second);
    }
  });
}

bool mac_coach_overlay_t::set_draw_mode(bool on, std::function<void(const coach_draw_event_t&)> on_event) {
  {
    std::lock_guard lock{m_core->mutex};
    m_core->on_draw_event = std::move(on_event);
  }
  if (on && !m_core->capture_excluded()) {
    return false;
  }
  m_core->draw_mode.store(on);
  on_main_async([core = m_core, on] {
    if (core->alive) {
      core->apply_draw_mode(on);
    }
  });
  return true;
}

void mac_coach_overlay_t::watch_hotkey(std::function<void()> on_hotkey) {
  const bool on = static_cast<bool>(on_hotkey);
  {
    std::lock_guard lock{m_core->mutex};
    m_core->on_hotkey = std::move(on_hotkey);
  }
  if (on) {
    m_core->hotkey_watched.store(true);
  }
  on_main_async([core = m_core, on] {
    if (core->alive) {
      core->apply_hotkey_watch(on);
    }
  });
}

mac_coach_overlay_t::~mac_coach_overlay_t() {
  if (m_core->hotkey_watched.load()) {
    watch_hotkey({});
  }
  on_main_sync([core = m_core] {
    core->alive.store(false);
    core->stop_idle_timer();
    core->take_down_panels();
    if (core->screen_observer != 0) {
      NSNotificationCenter::defaultCenter().removeObserver(core->screen_observer);
      core->screen_observer = 0;
    }
  });
  if (m_core->excluded->load()) {
    sck::set_exclusion(sck::exclusion_owner_e::coach_overlay, {});
  }
  std::lock_guard lock{m_core->mutex};
  m_core->on_draw_event = nullptr;
  m_core->on_hotkey = nullptr;
}

} // namespace platf
