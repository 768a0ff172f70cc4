#pragma once
// The host coach overlay: one transparent, click-through panel per host screen that shows
// the coach's marks while the panels are kept out of the engine's own capture, and lets the
// host draw on the screen under the pointer. Every window, layer, monitor and timer lives on
// the main thread; the operations may be called from any thread.

#include "platform/coach_scene.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

class CALayer;

namespace platf {

class coach_overlay_t {
public:
  virtual ~coach_overlay_t() = default;
  // Whether the panels are left out of capture now (only then are marks shown).
  virtual bool capture_excluded() const = 0;
  virtual void show(const coach_scene_t& scene) = 0;
  // Keeps the callback even when refused; refuses to switch on while capture is not excluded.
  virtual bool set_draw_mode(bool on, std::function<void(const coach_draw_event_t&)> on_event) = 0;
  virtual bool draw_mode() const = 0;
  // Control+Option+Shift+P calls this on a background queue.
  virtual void watch_hotkey(std::function<void()> on_hotkey) = 0;
};

// Builds the panels directly on the main thread. On any other thread it first makes sure
// that the main queue is served (at most 500 ms), then builds them there, waiting. Either
// wait gives up once `stop` is requested: the result is then empty and nothing is logged,
// so a coach that stops while the main thread no longer serves its queue is not held up.
// Empty too when no panel could be made.
std::unique_ptr<coach_overlay_t> coach_overlay(std::stop_token stop);
std::unique_ptr<coach_overlay_t> coach_overlay();

namespace coach_overlay_testing {

struct panel_t {
  std::uint32_t display = 0;
  double x = 0, y = 0, width = 0, height = 0; // desktop points, top-left origin
  std::int64_t window_number = 0;
  bool visible = false;
  bool drawing = false;
  bool ignores_mouse = true;
  bool key = false;
};

// The overlay's panels now (read on the main thread).
std::vector<panel_t> panels(const coach_overlay_t& overlay);
// The root layer of a panel's view; null past the last panel.
std::shared_ptr<CALayer> root_layer(const coach_overlay_t& overlay, std::size_t panel);
// With the override set, capture counts as excluded without any exclusion.
void set_test_override(coach_overlay_t& overlay, bool on);
// Runs the main queue in steps of 20 ms until the exclusion attempt has finished or the
// time is up; whether it finished.
bool run_until_excluded(const coach_overlay_t& overlay, std::chrono::milliseconds timeout);
// Runs the main queue for a while (the test's own main loop).
void run_main_loop(std::chrono::milliseconds duration);
// Hands a key-down to the hot key handler as the monitors would; whether it counted.
bool feed_key(coach_overlay_t& overlay, std::uint16_t key_code, std::uint64_t modifier_flags,
              bool repeat, std::int64_t source_pid);
// How many hot key watch updates the main thread has applied, and whether monitors are in.
std::uint64_t hotkey_watch_updates(const coach_overlay_t& overlay);
bool hotkey_monitors_installed(const coach_overlay_t& overlay);
// How many scenes the main thread has shown.
std::uint64_t scenes_shown(const coach_overlay_t& overlay);
// The draw mode's idle time (10 s unless changed), for tests that wait for it.
void set_idle_timeout(coach_overlay_t& overlay, std::chrono::milliseconds timeout);

} // namespace coach_overlay_testing
} // namespace platf
