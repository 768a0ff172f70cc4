#pragma once
// The macOS overlay behind coach_overlay_t: its panels and views, and the state that the
// caller's thread, the main thread and the exclusion task share.

#include "coach_service/macos/coach_overlay.h"

#include <AppKit/NSEvent.h>
#include <AppKit/NSPanel.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace platf {

class CoachOverlayPanel : public NSPanel {
public:
  using NSPanel::NSPanel;
  bool drawing = false;
  bool canBecomeKeyWindow() const override { return drawing; }
  bool canBecomeMainWindow() const override { return false; }
};

class CoachOverlayView : public NSView {
public:
  using stroke_block_t = std::function<void(const std::vector<coach_point_t>&, bool begin, bool end)>;
  using NSView::NSView;

  bool drawing = false;
  CGRect displayBounds{};
  stroke_block_t onStroke;
  std::function<void()> onDone;

  bool isFlipped() const override { return true; }
  bool acceptsFirstMouse(const NSEvent*) const override { return true; }
  bool acceptsFirstResponder() const override { return drawing; }
  bool hitTest(NSPoint) const override { return drawing; }
  void resetCursorRects() override;
  void mouseDown(const NSEvent& event) override;
  void mouseDragged(const NSEvent& event) override;
  void mouseUp(const NSEvent& event) override;
  void keyDown(const NSEvent& event) override;

private:
  coach_point_t globalPoint(const NSEvent& event) const;
  void flush(bool end);
  std::vector<coach_point_t> _pending;
  bool _begun = false;
};

struct screen_panel_t {
  std::uint32_t display = 0;
  CGRect bounds{}; // desktop points, top-left origin
  bool main_display = false;
  std::shared_ptr<CoachOverlayPanel> panel;
  std::shared_ptr<CoachOverlayView> view;
};

// Everything the overlay's queued work touches; kept alive by that work, and marked gone
// once the overlay is destroyed so that work queued before does nothing.
struct overlay_core_t : std::enable_shared_from_this<overlay_core_t> {
  std::atomic<bool> alive{true};
  std::atomic<bool> test_override{false};
  std::shared_ptr<std::atomic<bool>> exclusion_done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> excluded = std::make_shared<std::atomic<bool>>(false);
  std::atomic<std::uint64_t> exclusion_attempt{0};
  std::atomic<bool> draw_mode{false};
  std::atomic<bool> hotkey_watched{false};

  std::mutex mutex; // the two callbacks
  std::function<void(const coach_draw_event_t&)> on_draw_event;
  std::function<void()> on_hotkey;

  // Main thread only.
  std::vector<screen_panel_t> panels;
  NSEvent::monitor_t global_monitor = 0;
  NSEvent::monitor_t local_monitor = 0;
  std::uint64_t screen_observer = 0;
  std::uint64_t idle_generation = 0;
  std::chrono::milliseconds idle_timeout{10000};
  std::uint16_t stroke_counter = 0;
  std::atomic<std::uint64_t> hotkey_updates{0};
  // The newest scene not shown yet, and whether the main queue holds the show that takes it:
  // scenes come faster than a busy main thread paints them, and only the newest is worth it.
  std::mutex scene_mutex;
  std::optional<std::pair<coach_scene_t, bool>> next_scene;
  bool show_queued = false;
  std::atomic<std::uint64_t> scenes_shown{0};

  bool capture_excluded() const;
  // Main thread.
  bool build_panels();
  void take_down_panels();
  void apply_exclusion();
  void show(const coach_scene_t& scene, bool excluded);
  void apply_draw_mode(bool on);
  void end_draw_mode();
  void on_stroke(const std::vector<coach_point_t>& points, bool begin, bool end);
  void restart_idle_timer();
  void stop_idle_timer();
  void apply_hotkey_watch(bool on);
  void screens_changed();
  bool handle_key(const NSEvent& event);
};

// Runs work on the main thread: directly there, otherwise queued without waiting.
void on_main_async(std::function<void()> work);
// The same, waiting for it.
void on_main_sync(const std::function<void()>& work);

class mac_coach_overlay_t final : public coach_overlay_t {
public:
  explicit mac_coach_overlay_t(std::shared_ptr<overlay_core_t> core) : m_core(std::move(core)) {}
  ~mac_coach_overlay_t() override;

  bool capture_excluded() const override { return m_core->capture_excluded(); }
  void show(const coach_scene_t& scene) override;
  bool set_draw_mode(bool on, std::function<void(const coach_draw_event_t&)> on_event) override;
  bool draw_mode() const override { return m_core->draw_mode.load(); }
  void watch_hotkey(std::function<void()> on_hotkey) override;

  const std::shared_ptr<overlay_core_t>& core() const { return m_core; }

private:
  std::shared_ptr<overlay_core_t> m_core;
};

} // namespace platf
