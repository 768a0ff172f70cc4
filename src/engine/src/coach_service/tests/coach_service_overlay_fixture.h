#pragma once
// A fake host overlay for the coach service's tests: it records what the service asks of it
// in a record that outlives it, and lets the test play the overlay's side (capture exclusion,
// draw events, the hot key).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coach_service/macos/coach_overlay.h"

namespace coach_test {

struct overlay_record_t {
  using event_fn_t = std::function<void(const platf::coach_draw_event_t&)>;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool excluded = true;
  bool accepts_draw = true;
  // While set, set_draw_mode(true) waits until it is cleared.
  bool hold_draw_mode = false;
  bool in_draw_mode_call = false;
  bool draw_mode = false;
  event_fn_t on_event;
  std::function<void()> on_hotkey;
  std::vector<platf::coach_scene_t> shown;
  // What was asked, in order: "hotkey", "hotkey off", "draw on", "draw off", "show", "show
  // empty", "destroyed".
  std::vector<std::string> calls;
  bool destroyed = false;
  std::thread::id destroyed_on;

  void set_excluded(bool on);
  std::vector<std::string> calls_now() const;
  std::vector<platf::coach_scene_t> shown_now() const;
  // Plays the overlay reporting a draw event, as it does from its own thread.
  void report(const platf::coach_draw_event_t& event) const;
  void press_hotkey() const;
  // Waits (at most about two seconds) until pred holds under the record's mutex.
  bool wait(const std::function<bool(const overlay_record_t&)>& pred) const;
};

// The service's next first pass makes a fake overlay reporting into the returned record.
std::shared_ptr<overlay_record_t> use_fake_overlay();
// The service's next first pass waits, as for a main queue nobody serves, until the coach
// stops; the record's calls get "gave up" when it does.
std::shared_ptr<overlay_record_t> use_unserved_main_queue();
// Starts the coach with a fake overlay and waits until the thread has installed it.
std::shared_ptr<overlay_record_t> start_with_fake_overlay();

bool empty_scene(const platf::coach_scene_t& scene);

} // namespace coach_test
