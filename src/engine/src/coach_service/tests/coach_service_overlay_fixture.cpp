#include "coach_service/tests/coach_service_overlay_fixture.h"

#include <chrono>
#include <stop_token>
#include <utility>

#include "coach/coach.h"
#include "coach_service/coach_service.h"

namespace coach_test {
namespace {

using namespace std::chrono_literals;

class fake_overlay_t final : public platf::coach_overlay_t {
public:
  explicit fake_overlay_t(std::shared_ptr<overlay_record_t> record) : r_{std::move(record)} {}
  ~fake_overlay_t() override {
    std::lock_guard lg{r_->mutex};
    r_->destroyed = true;
    r_->destroyed_on = std::this_thread::get_id();
    r_->calls.push_back("destroyed");
    r_->changed.notify_all();
  }

  bool capture_excluded() const override {
    std::lock_guard lg{r_->mutex};
    return r_->excluded;
  }

  void show(const platf::coach_scene_t& scene) override {
    std::lock_guard lg{r_->mutex};
    r_->shown.push_back(scene);
    r_->calls.push_back(empty_scene(scene) ? "show empty" : "show");
    r_->changed.notify_all();
  }

  bool set_draw_mode(bool on, overlay_record_t::event_fn_t on_event) override {
    std::unique_lock ul{r_->mutex};
    r_->calls.push_back(on ? "draw on" : "draw off");
    r_->on_event = std::move(on_event);
    r_->changed.notify_all();
    if (on) {
      r_->in_draw_mode_call = true;
      r_->changed.notify_all();
      r_->changed.wait(ul, [&] { return !r_->hold_draw_mode; });
      r_->in_draw_mode_call = false;
      if (!r_->excluded || !r_->accepts_draw) {
        return false;
      }
    }
    r_->draw_mode = on;
    r_->changed.notify_all();
    return true;
  }

  bool draw_mode() const override {
    std::lock_guard lg{r_->mutex};
    return r_->draw_mode;
  }

  void watch_hotkey(std::function<void()> on_hotkey) override {
    std::lock_guard lg{r_->mutex};
    r_->calls.push_back(on_hotkey ? "hotkey" : "hotkey off");
    r_->on_hotkey = std::move(on_hotkey);
    r_->changed.notify_all();
  }

private:
  std::shared_ptr<overlay_record_t> r_;
};

} // namespace

void overlay_record_t::set_excluded(bool on) {
  std::lock_guard lg{mutex};
  excluded = on;
}

std::vector<std::string> overlay_record_t::calls_now() const {
  std::lock_guard lg{mutex};
  return calls;
}

std::vector<platf::coach_scene_t> overlay_record_t::shown_now() const {
  std::lock_guard lg{mutex};
  return shown;
}

void overlay_record_t::report(const platf::coach_draw_event_t& event) const {
  event_fn_t callback;
  {
    std::lock_guard lg{mutex};
    callback = on_event;
  }
  if (callback) {
    callback(event);
  }
}

void overlay_record_t::press_hotkey() const {
  std::function<void()> callback;
  {
    std::lock_guard lg{mutex};
    callback = on_hotkey;
  }
  if (callback) {
    callback();
  }
}

bool overlay_record_t::wait(const std::function<bool(const overlay_record_t&)>& pred) const {
  std::unique_lock ul{mutex};
  return changed.wait_for(ul, 2s, [&] { return pred(*this); });
}

std::shared_ptr<overlay_record_t> use_fake_overlay() {
  auto record = std::make_shared<overlay_record_t>();
  coach::set_overlay_factory([record](std::stop_token) -> std::unique_ptr<platf::coach_overlay_t> {
    return std::make_unique<fake_overlay_t>(record);
  });
  return record;
}

std::shared_ptr<overlay_record_t> use_unserved_main_queue() {
  auto record = std::make_shared<overlay_record_t>();
  coach::set_overlay_factory(
      [record](std::stop_token stop) -> std::unique_ptr<platf::coach_overlay_t> {
        std::unique_lock ul{record->mutex};
        record->calls.push_back("waiting");
        record->changed.notify_all();
        std::condition_variable_any cv;
        cv.wait(ul, stop, [] { return false; });
        record->calls.push_back("gave up");
        record->changed.notify_all();
        return nullptr;
      });
  return record;
}

std::shared_ptr<overlay_record_t> start_with_fake_overlay() {
  auto record = use_fake_overlay();
  coach::start();
  record->wait([](const overlay_record_t& r) { return !r.calls.empty(); });
  // The pass after the install finds the fake excluded from capture.
  for (int i = 0; i < 2000 && !coach::status().host_screen_supported; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  return record;
}

bool empty_scene(const platf::coach_scene_t& scene) {
  return scene.pointers.empty() && scene.pings.empty() && scene.strokes.empty() &&
         !scene.toast;
}

} // namespace coach_test
