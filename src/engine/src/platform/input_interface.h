#pragma once
// The platform input interface: the plain records that the input side hands to the
// platform, and the free functions that inject them. The input side never touches a device;
// it calls these, serialised on the task pool's single worker.
//
// The functions forward to an input back end. The default one only logs; the desktop
// injection back end replaces it, and tests install a recording one.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/common.h"

namespace safe {
template <class T> class queue_t;
template <class P> class post_t;
} // namespace safe

namespace platf {

// One client's view of the host, in global display points.
struct touch_port_t {
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t target_width = 0; // 0 or negative when unknown
  std::int32_t target_height = 0;
  std::int32_t desktop_x = 0;
  std::int32_t desktop_y = 0;
};

struct touch_input_t {
  std::uint8_t eventType = 0;
  std::uint16_t rotation = 0xFFFF;
  std::uint32_t pointerId = 0;
  float x = 0.0f;
  float y = 0.0f;
  float pressureOrDistance = 0.0f;
  float contactAreaMajor = 0.0f;
  float contactAreaMinor = 0.0f;
};

struct pen_input_t {
  std::uint8_t eventType = 0;
  std::uint8_t toolType = 0;
  std::uint8_t penButtons = 0;
  std::uint8_t tilt = 255;
  std::uint16_t rotation = 0xFFFF;
  float x = 0.0f;
  float y = 0.0f;
  float pressureOrDistance = 0.0f;
  float contactAreaMajor = 0.0f;
  float contactAreaMinor = 0.0f;
};

struct gamepad_id_t {
  std::int32_t slot = 0;             // engine-wide, 0 to 15
  std::uint8_t controllerNumber = 0; // the client's own number, echoed in feedback
};

struct gamepad_arrival_t {
  std::uint8_t type = 0; // 0 unknown, 1 Xbox, 2 PlayStation, 3 Nintendo
  std::uint16_t capabilities = 0;
  std::uint32_t supportedButtonFlags = 0;
  std::uint64_t deviceSeed = 0; // 0: no stable identity
};

struct gamepad_state_t {
  std::uint32_t buttonFlags = 0;
  std::uint8_t leftTrigger = 0;
  std::uint8_t rightTrigger = 0;
  std::int16_t leftStickX = 0;
  std::int16_t leftStickY = 0;
  std::int16_t rightStickX = 0;
  std::int16_t rightStickY = 0;

  bool operator==(const gamepad_state_t&) const = default;
};

struct gamepad_touch_t {
  gamepad_id_t id;
  std::uint8_t eventType = 0;
  std::uint32_t pointerId = 0;
  float x = 0.0f;
  float y = 0.0f;
  float pressure = 0.0f;
};

struct gamepad_motion_t {
  gamepad_id_t id;
  std::uint8_t motionType = 0; // 1 accelerometer, 2 gyroscope
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct gamepad_battery_t {
  gamepad_id_t id;
  std::uint8_t batteryState = 0;
  std::uint8_t batteryPercentage = 0;
};

enum class gamepad_feedback_e : std::uint32_t {
  rumble = 0,
  rumble_triggers = 1,
  motion_event_state = 2,
  rgb_led = 3,
  player_leds = 4,
  adaptive_triggers = 5,
};

// One feedback request for the client; the payload that counts depends on `type`.
struct gamepad_feedback_msg_t {
  gamepad_feedback_e type = gamepad_feedback_e::rumble;
  std::uint16_t controllerNumber = 0;
  union {
    struct {
      std::uint16_t lowFrequency;
      std::uint16_t highFrequency;
    } rumble;
    struct {
      std::uint16_t leftTrigger;
      std::uint16_t rightTrigger;
    } rumble_triggers;
    struct {
      std::uint16_t reportRate;
      std::uint8_t motionType;
    } motion_event_state;
    struct {
      std::uint8_t r;
      std::uint8_t g;
      std::uint8_t b;
    } rgb_led;
    struct {
      std::uint8_t solid;
      std::uint8_t flashing;
    } player_leds;
    struct {
      std::uint8_t eventFlags;
      std::uint8_t leftType;
      std::uint8_t rightType;
      std::array<std::uint8_t, 10> left;
      std::array<std::uint8_t, 10> right;
    } adaptive_triggers;
  } data{};
};

// The session mailbox's "gamepad_feedback" queue, as the mailbox hands it out.
using feedback_queue_t = std::shared_ptr<safe::post_t<safe::queue_t<gamepad_feedback_msg_t>>>;

struct supported_gamepad_t {
  std::string name; // a kind the `gamepad` option accepts
  bool enabled;
  std::string reason; // empty when enabled
};

// The process-wide input context, opaque outside the platform layer.
struct input_raw_t;

// A client's own devices (touch screen, pen tablet); destroying it destroys them.
class client_input_t : public deinit_t {};

// Where the operations land. Every call comes from one thread at a time (the task pool's
// worker), so implementations need no lock for these calls.
class input_backend_t {
public:
  virtual ~input_backend_t() = default;

  virtual void open() {}
  virtual void close() {}
  // A handle that identifies the client's devices in later touch and pen calls.
  virtual std::uint64_t open_client() { return 0; }
  virtual void close_client(std::uint64_t /*client*/) {}

  virtual void move_mouse(int dx, int dy) = 0;
  virtual void move_mouse(const touch_port_t& port, int dx, int dy) = 0;
  virtual void abs_mouse(const touch_port_t& port, float x, float y) = 0;
  virtual void button_mouse(int button, bool release) = 0;
  virtual void scroll(int distance) = 0;
  virtual void hscroll(int distance) = 0;
  virtual void keyboard_update(std::uint16_t key, bool release, std::uint8_t flags,
                               bool fifth_flag) = 0;
  virtual void unicode(const char* utf8, int size) = 0;
  virtual void touch_update(std::uint64_t client, const touch_port_t& port,
                            const touch_input_t& touch) = 0;
  virtual void pen_update(std::uint64_t client, const touch_port_t& port,
                          const pen_input_t& pen) = 0;
  virtual int alloc_gamepad(const gamepad_id_t& id, const gamepad_arrival_t& arrival,
                            const feedback_queue_t& feedback) = 0;
  virtual int rebind_gamepad(const gamepad_id_t& id, const feedback_queue_t& feedback) = 0;
  virtual void free_gamepad(int slot) = 0;
  virtual void gamepad_update(int slot, const gamepad_state_t& state) = 0;
  virtual void gamepad_touch(const gamepad_touch_t& touch) = 0;
  virtual void gamepad_motion(const gamepad_motion_t& motion) = 0;
  virtual void gamepad_battery(const gamepad_battery_t& battery) = 0;

  // Make the shared virtual keyboard and mouse anew (nothing to do for a back end without
  // devices of its own).
  virtual void refresh_keyboard() {}
  virtual void refresh_mouse() {}

  // The gamepad kinds this back end offers; empty means the fixed list of the configuration.
  virtual std::vector<supported_gamepad_t> supported_gamepads() { return {}; }
  // The platform capability bits this back end offers the players.
  virtual std::uint32_t capabilities() { return 0; }
  // The pointer's position in global display points, where this back end can read it.
  virtual std::optional<std::pair<double, double>> mouse_location() { return std::nullopt; }
};

// Installs the back end that handles created by platf::input from now on will use, and
// returns the one it replaces. Null restores the logging default.
std::shared_ptr<input_backend_t> set_input_backend(std::shared_ptr<input_backend_t> backend);

input_raw_t* input();
void freeInput(input_raw_t* input);
struct free_input_t {
  void operator()(input_raw_t* input) const { freeInput(input); }
};
using input_ptr_t = std::unique_ptr<input_raw_t, free_input_t>;

std::unique_ptr<client_input_t> allocate_client_input_context(input_raw_t* input);

void move_mouse(input_raw_t* input, int dx, int dy);
void move_mouse(input_raw_t* input, const touch_port_t& port, int dx, int dy);
void abs_mouse(input_raw_t* input, const touch_port_t& port, float x, float y);
void button_mouse(input_raw_t* input, int button, bool release);
void scroll(input_raw_t* input, int distance);
void hscroll(input_raw_t* input, int distance);
void keyboard_update(input_raw_t* input, std::uint16_t key, bool release, std::uint8_t flags,
                     bool fifth_flag);
void unicode(input_raw_t* input, const char* utf8, int size);
void touch_update(client_input_t* client, const touch_port_t& port, const touch_input_t& touch);
void pen_update(client_input_t* client, const touch_port_t& port, const pen_input_t& pen);
int alloc_gamepad(input_raw_t* input, const gamepad_id_t& id, const gamepad_arrival_t& arrival,
                  const feedback_queue_t& feedback);
int rebind_gamepad(input_raw_t* input, const gamepad_id_t& id, const feedback_queue_t& feedback);
void free_gamepad(input_raw_t* input, int slot);
void gamepad_update(input_raw_t* input, int slot, const gamepad_state_t& state);
void gamepad_touch(input_raw_t* input, const gamepad_touch_t& touch);
void gamepad_motion(input_raw_t* input, const gamepad_motion_t& motion);
void gamepad_battery(input_raw_t* input, const gamepad_battery_t& battery);
void refresh_keyboard(input_raw_t* input);
void refresh_mouse(input_raw_t* input);

// The gamepad kinds offered; one process-wide list, rebuilt on each call.
const std::vector<supported_gamepad_t>& supported_gamepads(input_raw_t* input);

// The host cursor's position in global display points, if the back end can read it.
std::optional<std::pair<double, double>> get_mouse_loc(input_raw_t* input);
// The cursor's position as the display server has it now, for back ends that inject there.
std::optional<std::pair<double, double>> read_cursor_location();

} // namespace platf
