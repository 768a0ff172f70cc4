// The platform input operations, forwarded to the installed input back end, with the static
// gamepad list and the host name choice. Until desktop injection lands, the default back
// end only logs what it would inject.
#include "platform/macos/input.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cctype>
#include <mutex>

#include "core/logging.h"
#include "platform/capabilities.h"

namespace platf {

namespace {

class logging_backend_t final : public input_backend_t {
public:
  void move_mouse(int dx, int dy) override {
    TF_LOG(verbose) << "input: no injection yet, move_mouse " << dx << ',' << dy;
  }
  void move_mouse(const touch_port_t&, int dx, int dy) override {
    TF_LOG(verbose) << "input: no injection yet, move_mouse in port " << dx << ',' << dy;
  }
  void abs_mouse(const touch_port_t&, float x, float y) override {
    TF_LOG(verbose) << "input: no injection yet, abs_mouse " << x << ',' << y;
  }
  void button_mouse(int button, bool release) override {
    TF_LOG(verbose) << "input: no injection yet, button " << button << (release ? " up" : " down");
  }
  void scroll(int distance) override {
    TF_LOG(verbose) << "input: no injection yet, scroll " << distance;
  }
  void hscroll(int distance) override {
    TF_LOG(verbose) << "input: no injection yet, hscroll " << distance;
  }
  void keyboard_update(std::uint16_t key, bool release, std::uint8_t, bool) override {
    TF_LOG(verbose) << "input: no injection yet, key " << key << (release ? " up" : " down");
  }
  void unicode(const char*, int size) override {
    TF_LOG(verbose) << "input: no injection yet, text of " << size << " bytes";
  }
  void touch_update(std::uint64_t, const touch_port_t&, const touch_input_t& touch) override {
    TF_LOG(verbose) << "input: no injection yet, touch " << touch.pointerId;
  }
  void pen_update(std::uint64_t, const touch_port_t&, const pen_input_t&) override {
    TF_LOG(verbose) << "input: no injection yet, pen";
  }
  int alloc_gamepad(const gamepad_id_t& id, const gamepad_arrival_t&,
                    const feedback_queue_t&) override {
    TF_LOG(verbose) << "input: no virtual gamepads yet, slot " << id.slot << " not made";
    return -1;
  }
  int rebind_gamepad(const gamepad_id_t&, const feedback_queue_t&) override { return -1; }
  void free_gamepad(int) override {}
  void gamepad_update(int, const gamepad_state_t&) override {}
  void gamepad_touch(const gamepad_touch_t&) override {}
  void gamepad_motion(const gamepad_motion_t&) override {}
  void gamepad_battery(const gamepad_battery_t&) override {}
};

std::mutex backend_mutex;
std::shared_ptr<input_backend_t>& current_backend() {
  static std::shared_ptr<input_backend_t> backend = std::make_shared<logging_backend_t>();
  return backend;
}

class client_context_t final : public client_input_t {
public:
  client_context_t(std::shared_ptr<input_backend_t> backend, std::uint64_t id)
      : backend_{std::move(backend)}, id_{id} {}
  ~client_context_t() override { backend_->close_client(id_); }

  input_backend_t& backend() { return *backend_; }
  std::uint64_t id() const { return id_; }

private:
  std::shared_ptr<input_backend_t> backend_;
  std::uint64_t id_;
};

} // namespace

// The handle keeps the back end it was made with, so a back end swap never reaches a live
// handle halfway.
struct input_raw_t {
  std::shared_ptr<input_backend_t> backend;
};

std::shared_ptr<input_backend_t> set_input_backend(std::shared_ptr<input_backend_t> backend) {
  std::lock_guard lg{backend_mutex};
  if (!backend) {
    backend = std::make_shared<logging_backend_t>();
  }
  return std::exchange(current_backend(), std::move(backend));
}

input_raw_t* input() {
  std::shared_ptr<input_backend_t> backend;
  {
    std::lock_guard lg{backend_mutex};
    backend = current_backend();
  }
  backend->open();
  return new input_raw_t{std::move(backend)};
}

void freeInput(input_raw_t* input) {
  if (input) {
    input->backend->close();
    delete input;
  }
}

std::unique_ptr<client_input_t> allocate_client_input_context(input_raw_t* input) {
  if (!input) {
    return nullptr;
  }
  return std::make_unique<client_context_t>(input->backend, input->backend->open_client());
}

void move_mouse(input_raw_t* input, int dx, int dy) {
  if (input) {
    input->backend->move_mouse(dx, dy);
  }
}

void move_mouse(input_raw_t* input, const touch_port_t& port, int dx, int dy) {
  if (input) {
    input->backend->move_mouse(port, dx, dy);
  }
}

void abs_mouse(input_raw_t* input, const touch_port_t& port, float x, float y) {
  if (input) {
    input->backend->abs_mouse(port, x, y);
  }
}

void button_mouse(input_raw_t* input, int button, bool release) {
  if (input) {
    input->backend->button_mouse(button, release);
  }
}

void scroll(input_raw_t* input, int distance) {
  if (input) {
    input->backend->scroll(distance);
  }
}

void hscroll(input_raw_t* input, int distance) {
  if (input) {
    input->backend->hscroll(distance);
  }
}

void keyboard_update(input_raw_t* input, std::uint16_t key, bool release, std::uint8_t flags,
                     bool fifth_flag) {
  if (input) {
    input->backend->keyboard_update(key, release, flags, fifth_flag);
  }
}

void unicode(input_raw_t* input, const char* utf8, int size) {
  if (input && utf8 && size > 0) {
    input->backend->unicode(utf8, size);
  }
}

void touch_update(client_input_t* client, const touch_port_t& port, const touch_input_t& touch) {
  if (auto* context = dynamic_cast<client_context_t*>(client)) {
    context->backend().touch_update(context->id(), port, touch);
  }
}

void pen_update(client_input_t* client, const touch_port_t& port, const pen_input_t& pen) {
  if (auto* context = dynamic_cast<client_context_t*>(client)) {
    context->backend().pen_update(context->id(), port, pen);
  }
}

int alloc_gamepad(input_raw_t* input, const gamepad_id_t& id, const gamepad_arrival_t& arrival,
                  const feedback_queue_t& feedback) {
  return input ? input->backend->alloc_gamepad(id, arrival, feedback) : -1;
}

int rebind_gamepad(input_raw_t* input, const gamepad_id_t& id, const feedback_queue_t& feedback) {
  return input ? input->backend->rebind_gamepad(id, feedback) : -1;
}

void free_gamepad(input_raw_t* input, int slot) {
  if (input) {
    input->backend->free_gamepad(slot);
  }
}

void gamepad_update(input_raw_t* input, int slot, const gamepad_state_t& state) {
  if (input) {
    input->backend->gamepad_update(slot, state);
  }
}

void gamepad_touch(input_raw_t* input, const gamepad_touch_t& touch) {
  if (input) {
    input->backend->gamepad_touch(touch);
  }
}

void gamepad_motion(input_raw_t* input, const gamepad_motion_t& motion) {
  if (input) {
    input->backend->gamepad_motion(motion);
  }
}

void gamepad_battery(input_raw_t* input, const gamepad_battery_t& battery) {
  if (input) {
    input->backend->gamepad_battery(battery);
  }
}

void refresh_keyboard(input_raw_t* input) {
  if (input) {
    input->backend->refresh_keyboard();
  }
}

void refresh_mouse(input_raw_t* input) {
  if (input) {
    input->backend->refresh_mouse();
  }
}

std::optional<std::pair<double, double>> get_mouse_loc(input_raw_t* input) {
  if (!input) {
    return std::nullopt;
  }
  return input->backend->mouse_location();
}

std::optional<std::pair<double, double>> read_cursor_location() {
  CGEventRef event = CGEventCreate(nullptr);
  if (!event) {
    return std::nullopt;
  }
  const CGPoint location = CGEventGetLocation(event);
  CFRelease(event);
  return std::pair{static_cast<double>(location.x), static_cast<double>(location.y)};
}

const std::vector<supported_gamepad_t>& supported_gamepads(input_raw_t*) {
  // One list, rebuilt by every call: callers read it during start-up and configuration only.
  static std::vector<supported_gamepad_t> gamepads;
  std::shared_ptr<input_backend_t> backend;
  {
    std::lock_guard lock{backend_mutex};
    backend = current_backend();
  }
  gamepads = backend->supported_gamepads();
  if (gamepads.empty()) {
    gamepads = {
        {"auto", true, ""},     {"generic", false, ""}, {"x360", false, ""}, {"xone", false, ""},
        {"xseries", false, ""}, {"ds4", false, ""},     {"ds5", false, ""},  {"switch", false, ""},
    };
  }
  return gamepads;
}

std::uint32_t get_capabilities() {
  std::shared_ptr<input_backend_t> backend;
  {
    std::lock_guard lock{backend_mutex};
    backend = current_backend();
  }
  return backend->capabilities();
}

} // namespace platf
