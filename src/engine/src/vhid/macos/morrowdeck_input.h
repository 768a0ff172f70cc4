#pragma once
// The desktop input back end: the platform input operations over the virtual input device
// library. One process-wide context holds the library's runtime with the shared keyboard and
// mouse; each client context holds that client's touch screen and pen tablet. On this
// platform the keyboard and mouse post window-server events; touch screens and pen tablets
// exist only on the library's test back end.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovk/devices.h"
#include "ovk/options.h"
#include "ovk/runtime.h"
#include "platform/input_interface.h"
#include "vhid/macos/gamepad.h"

namespace platf::morrowdeck {

std::unique_ptr<ovk::Runtime> create_runtime(ovk::BackendKind kind);
// One warning "<what>: <message>" when the status is a failure.
void log_failure(const char* what, const ovk::OperationStatus& status);
void log_morrowdeck_message(ovk::LogLevel level, const std::string& text);

struct input_context_t {
  explicit input_context_t(ovk::BackendKind kind = ovk::BackendKind::platform);
  ~input_context_t();
  input_context_t(const input_context_t&) = delete;
  input_context_t& operator=(const input_context_t&) = delete;

  void refresh_keyboard();
  void refresh_mouse();
  void refresh_mouse(const ovk::PointerViewport& desktop, const ovk::PointerViewport& target);
  // Re-creates the mouse when the port's viewports differ from the current ones.
  void update_mouse_viewport(const touch_port_t& port);

  std::unique_ptr<ovk::Runtime> runtime;
  std::unique_ptr<ovk::Keyboard> keyboard;
  std::unique_ptr<ovk::Mouse> mouse;
  ovk::PointerViewport desktop_viewport;
  ovk::PointerViewport target_viewport;
  // Buttons pressed that the mouse cannot post (the side buttons on this platform): their
  // release has nothing to let go.
  std::set<int> refused_buttons;
};

struct client_context_t {
  explicit client_context_t(input_context_t& context);
  ~client_context_t();
  client_context_t(const client_context_t&) = delete;
  client_context_t& operator=(const client_context_t&) = delete;

  input_context_t& context;
  std::unique_ptr<ovk::Touchscreen> touchscreen;
  std::unique_ptr<ovk::PenTablet> pen_tablet;
  std::set<std::int32_t> active_contacts;
  std::set<ovk::PenButton> pressed_pen_buttons;
};

// The desktop and target viewports a pointer gets from a port.
std::pair<ovk::PointerViewport, ovk::PointerViewport> pointer_viewports(const touch_port_t& port);
std::int32_t touch_orientation(std::uint16_t rotation);
std::pair<float, float> pen_tilt(std::uint8_t tilt, std::uint16_t rotation);

class desktop_input_backend_t final : public input_backend_t {
public:
  explicit desktop_input_backend_t(ovk::BackendKind kind) : kind_{kind} {}

  void open() override;
  void close() override;
  std::uint64_t open_client() override;
  void close_client(std::uint64_t client) override;

  void move_mouse(int dx, int dy) override;
  void move_mouse(const touch_port_t& port, int dx, int dy) override;
  void abs_mouse(const touch_port_t& port, float x, float y) override;
  void button_mouse(int button, bool release) override;
  void scroll(int distance) override;
  void hscroll(int distance) override;
  void keyboard_update(std::uint16_t key, bool release, std::uint8_t flags,
                       bool fifth_flag) override;
  void unicode(const char* utf8, int size) override;
  void touch_update(std::uint64_t client, const touch_port_t& port,
                    const touch_input_t& touch) override;
  void pen_update(std::uint64_t client, const touch_port_t& port, const pen_input_t& pen) override;
  // Virtual gamepads live in the gamepad broker, reached through the device library.
  int alloc_gamepad(const gamepad_id_t& id, const gamepad_arrival_t& arrival,
                    const feedback_queue_t& feedback) override;
  int rebind_gamepad(const gamepad_id_t& id, const feedback_queue_t& feedback) override;
  void free_gamepad(int slot) override;
  void gamepad_update(int slot, const gamepad_state_t& state) override;
  void gamepad_touch(const gamepad_touch_t& touch) override;
  void gamepad_motion(const gamepad_motion_t& motion) override;
  void gamepad_battery(const gamepad_battery_t& battery) override;
  void refresh_keyboard() override;
  void refresh_mouse() override;
  std::vector<supported_gamepad_t> supported_gamepads() override;
  std::uint32_t capabilities() override;
  std::optional<std::pair<double, double>> mouse_location() override;

  // For inspection: the process-wide context (null while closed) and a client's context.
  input_context_t* context() { return context_.get(); }
  client_context_t* client(std::uint64_t id);
  std::vector<client_context_t*> clients_for_test();

private:
  bool mouse_ready(const touch_port_t& port);

  ovk::BackendKind kind_;
  std::unique_ptr<input_context_t> context_;
  gamepad_table_t gamepads_;
  std::map<std::uint64_t, std::unique_ptr<client_context_t>> clients_;
  std::uint64_t next_client_ = 1;
};

} // namespace platf::morrowdeck

namespace platf::macos {
// Makes the desktop back end the one that later platf::input handles use.
void install_desktop_input_backend();
} // namespace platf::macos
