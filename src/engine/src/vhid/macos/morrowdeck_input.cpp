#include "vhid/macos/morrowdeck_input.h"

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "core/logging.h"
#include "ovk/profiles.h"

namespace platf::morrowdeck {

namespace {

float clamp01(float value) {
  return std::clamp(value, 0.0f, 1.0f);
}

ovk::PointerViewport contact_viewport(const touch_port_t& port) {
  return {port.origin_x, port.origin_y, port.width, port.height};
}

} // namespace

void log_failure(const char* what, const ovk::OperationStatus& status) {
  if (!status.ok()) {
    TF_LOG(warning) << what << ": " << status.message();
  }
}

void log_morrowdeck_message(ovk::LogLevel level, const std::string& text) {
  switch (level) {
  case ovk::LogLevel::debug:
    TF_LOG(debug) << "[libmorrowdeck] " << text;
    break;
  case ovk::LogLevel::info:
    TF_LOG(info) << "[libmorrowdeck] " << text;
    break;
  case ovk::LogLevel::warning:
    TF_LOG(warning) << "[libmorrowdeck] " << text;
    break;
  case ovk::LogLevel::error:
    TF_LOG(error) << "[libmorrowdeck] " << text;
    break;
  }
}

std::unique_ptr<ovk::Runtime> create_runtime(ovk::BackendKind kind) {
  ovk::RuntimeOptions options;
  options.backend_kind = kind;
  options.log_callback = log_morrowdeck_message;
  return ovk::Runtime::create(std::move(options));
}

std::pair<ovk::PointerViewport, ovk::PointerViewport> pointer_viewports(const touch_port_t& port) {
  const ovk::PointerViewport desktop{port.desktop_x, port.desktop_y, port.width, port.height};
  if (port.target_width > 0 && port.target_height > 0) {
    return {desktop, {port.origin_x, port.origin_y, port.target_width, port.target_height}};
  }
  return {desktop, desktop};
}

// An ellipse and the same ellipse turned half a turn give one value in -90..90.
std::int32_t touch_orientation(std::uint16_t rotation) {
  if (rotation == 0xFFFF) {
    return 0;
  }
  std::int32_t r = rotation;
  if (r >= 91 && r <= 269) {
    r = 180 - r;
  }
  if (r > 90) {
    r -= 360;
  }
  return r;
}

std::pair<float, float> pen_tilt(std::uint8_t tilt, std::uint16_t rotation) {
  if (rotation == 0xFFFF || tilt == 255) {
    return {0.0f, 0.0f};
  }
  constexpr float pi = 3.1415927f;
  const float t = static_cast<float>(tilt) * pi / 180.0f;
  const float a = -static_cast<float>(rotation % 360) * pi / 180.0f;
  const float x = std::atan2(std::sin(t) * std::sin(a), std::cos(t));
  const float y = std::atan2(std::sin(t) * std::cos(a), std::cos(t));
  return {x * 180.0f / pi, y * 180.0f / pi};
}

// --- Contexts ------------------------------------------------------------------------------

input_context_t::input_context_t(ovk::BackendKind kind) : runtime{create_runtime(kind)} {
  if (!runtime) {
    TF_LOG(warning) << "Unable to create libmorrowdeck runtime";
    return;
  }
  refresh_keyboard();
  refresh_mouse({}, {});
}

input_context_t::~input_context_t() {
  mouse.reset();
  keyboard.reset();
  runtime.reset();
}

void input_context_t::refresh_keyboard() {
  keyboard.reset();
  if (!runtime || !runtime->capabilities().supports_keyboard) {
    return;
  }
  ovk::CreateKeyboardOptions options;
  options.profile = ovk::profiles::keyboard();
  options.name = "brindlow-keyboard";
  auto result = runtime->create_keyboard(options);
  if (!result.status.ok()) {
    log_failure("create libmorrowdeck keyboard", result.status);
    return;
  }
  keyboard = std::move(result.keyboard);
}

void input_context_t::refresh_mouse() {
  refresh_mouse({}, {});
}

void input_context_t::refresh_mouse(const ovk::PointerViewport& desktop,
                                    const ovk::PointerViewport& target) {
  mouse.reset();
  desktop_viewport = desktop;
  target_viewport = target;
  if (!runtime || !runtime->capabilities().supports_mouse) {
    return;
  }
  ovk::CreateMouseOptions options;
  options.profile = ovk::profiles::mouse();
  options.name = "brindlow-mouse";
  options.desktop = desktop;
  options.target_viewport = target;
  auto result = runtime->create_mouse(options);
  if (!result.status.ok()) {
    log_failure("create libmorrowdeck mouse", result.status);
    return;
  }
  mouse = std::move(result.mouse);
}

void input_context_t::update_mouse_viewport(const touch_port_t& port) {
  const auto [desktop, target] = pointer_viewports(port);
  if (mouse && desktop == desktop_viewport && target == target_viewport) {
    return;
  }
  refresh_mouse(desktop, target);
}

client_context_t::client_context_t(input_context_t& context) : context{context} {
  if (!context.runtime) {
    return;
  }
  const auto& caps = context.runtime->capabilities();
  if (caps.supports_touchscreen) {
    ovk::CreateTouchscreenOptions options;
    options.profile = ovk::profiles::touchscreen();
    options.name = "brindlow-touchscreen";
    auto result = context.runtime->create_touchscreen(options);
    if (result.status.ok()) {
      touchscreen = std::move(result.touchscreen);
    } else {
      log_failure("create libmorrowdeck touchscreen", result.status);
    }
  }
  if (caps.supports_pen_tablet) {
    ovk::CreatePenTabletOptions options;
    options.profile = ovk::profiles::pen_tablet();
    options.name = "brindlow-pen-tablet";
    auto result = context.runtime->create_pen_tablet(options);
    if (result.status.ok()) {
      pen_tablet = std::move(result.pen_tablet);
    } else {
      log_failure("create libmorrowdeck pen tablet", result.status);
    }
  }
}

client_context_t::~client_context_t() {
  pressed_pen_buttons.clear();
  active_contacts.clear();
  pen_tablet.reset();
  touchscreen.reset();
}

// --- Back end ------------------------------------------------------------------------------

void desktop_input_backend_t::open() {
  // Handles made one after another (a restart of the input side) share one context.
  if (!context_) {
    context_ = std::make_unique<input_context_t>(kind_);
  }
}

void desktop_input_backend_t::close() {
  clients_.clear();
  // The gamepads hold devices of the runtime: they go first.
  gamepads_ = {};
  context_.reset();
}

std::uint64_t desktop_input_backend_t::open_client() {
  if (!context_) {
    return 0;
  }
  const auto id = next_client_++;
  clients_.emplace(id, std::make_unique<client_context_t>(*context_));
  return id;
}

void desktop_input_backend_t::close_client(std::uint64_t client) {
  clients_.erase(client);
}

client_context_t* desktop_input_backend_t::client(std::uint64_t id) {
  const auto found = clients_.find(id);
  return found == clients_.end() ? nullptr : found->second.get();
}

std::vector<client_context_t*> desktop_input_backend_t::clients_for_test() {
  std::vector<client_context_t*> out;
  for (auto& [id, context] : clients_) {
    out.push_back(context.get());
  }
  return out;
}

bool desktop_input_backend_t::mouse_ready(const touch_port_t& port) {
  if (!context_ || !context_->mouse) {
    return false;
  }
  context_->update_mouse_viewport(port);
  return context_->mouse != nullptr;
}

void desktop_input_backend_t::move_mouse(int dx, int dy) {
  if (context_ && context_->mouse) {
    log_failure("submit libmorrowdeck mouse movement", context_->mouse->move_relative(dx, dy));
  }
}

void desktop_input_backend_t::move_mouse(const touch_port_t& port, int dx, int dy) {
  if (mouse_ready(port)) {
    log_failure("submit libmorrowdeck mouse movement", context_->mouse->move_relative(dx, dy));
  }
}

void desktop_input_backend_t::abs_mouse(const touch_port_t& port, float x, float y) {
  if (!mouse_ready(port)) {
    return;
  }
  const auto& target = context_->target_viewport;
  log_failure("submit libmorrowdeck absolute mouse movement",
              context_->mouse->move_absolute(x - static_cast<float>(target.x),
                                             y - static_cast<float>(target.y), target.width,
                                             target.height));
}

void desktop_input_backend_t::button_mouse(int button, bool release) {
  if (!context_ || !context_->mouse) {
    return;
  }
  if (button < 1 || button > 5) {
    TF_LOG(warning) << "Unknown mouse button: " << button;
    return;
  }
  auto& refused = context_->refused_buttons;
  if (release && refused.erase(button) > 0) {
    return;
  }
  const auto status = context_->mouse->button(static_cast<ovk::MouseButton>(button - 1), !release);
  if (status.code() == ovk::ErrorCode::unsupported) {
    // A button this mouse cannot post: the library has said so in its log, once for this
    // press; a second line here, and two more for the release, would only repeat it.
    if (!release) {
      refused.insert(button);
    }
    return;
  }
  log_failure("submit libmorrowdeck mouse button", status);
}

void desktop_input_backend_t::scroll(int distance) {
  if (context_ && context_->mouse) {
    log_failure("submit libmorrowdeck vertical scroll", context_->mouse->vertical_scroll(distance));
  }
}

void desktop_input_backend_t::hscroll(int distance) {
  if (context_ && context_->mouse) {
    log_failure("submit libmorrowdeck horizontal scroll",
                context_->mouse->horizontal_scroll(distance));
  }
}

void desktop_input_backend_t::keyboard_update(std::uint16_t key, bool release, std::uint8_t,
                                              bool fifth_flag) {
  if (!context_ || !context_->keyboard) {
    return;
  }
  ovk::KeyboardEvent event;
  event.key_code = key;
  event.pressed = !release;
  event.flag = fifth_flag;
  log_failure("submit libmorrowdeck keyboard input", context_->keyboard->submit(event));
}

void desktop_input_backend_t::unicode(const char* utf8, int size) {
  if (!context_ || !context_->keyboard || !utf8 || size <= 0) {
    return;
  }
  ovk::KeyboardTextEvent event{std::string(utf8, static_cast<std::size_t>(size))};
  log_failure("submit libmorrowdeck text input", context_->keyboard->type_text(event));
}

void desktop_input_backend_t::touch_update(std::uint64_t id, const touch_port_t& port,
                                           const touch_input_t& touch) {
  auto* c = client(id);
  if (!c || !c->touchscreen) {
    return;
  }
  const auto pointer = static_cast<std::int32_t>(touch.pointerId);
  switch (touch.eventType) {
  case 0:
  case 1:
  case 3: {
    ovk::TouchContact contact;
    contact.id = pointer;
    contact.x = clamp01(touch.x);
    contact.y = clamp01(touch.y);
    contact.pressure = clamp01(touch.pressureOrDistance);
    contact.orientation = touch_orientation(touch.rotation);
    contact.touching = touch.eventType != 0;
    contact.viewport = contact_viewport(port);
    contact.contact_area_major = touch.contactAreaMajor;
    contact.contact_area_minor = touch.contactAreaMinor;
    log_failure("submit libmorrowdeck touch contact", c->touchscreen->place_contact(contact));
    c->active_contacts.insert(pointer);
    break;
  }
  case 2:
    log_failure("release libmorrowdeck touch contact", c->touchscreen->release_contact(pointer));
    c->active_contacts.erase(pointer);
    break;
  case 4:
    log_failure("cancel libmorrowdeck touch contact", c->touchscreen->cancel_contact(pointer));
    c->active_contacts.erase(pointer);
    break;
  case 6:
    log_failure("leave libmorrowdeck touch contact", c->touchscreen->leave_contact(pointer));
    c->active_contacts.erase(pointer);
    break;
  case 7:
    for (auto contact : c->active_contacts) {
      log_failure("cancel libmorrowdeck touch contact", c->touchscreen->cancel_contact(contact));
    }
    c->active_contacts.clear();
    break;
  default:
    break;
  }
}

void desktop_input_backend_t::pen_update(std::uint64_t id, const touch_port_t& port,
                                         const pen_input_t& pen) {
  auto* c = client(id);
  if (!c || !c->pen_tablet) {
    return;
  }
  for (std::uint8_t bit = 0; bit < 3; ++bit) {
    const auto button = static_cast<ovk::PenButton>(bit);
    const bool wanted = (pen.penButtons >> bit) & 1u;
    const bool held = c->pressed_pen_buttons.contains(button);
    if (wanted != held) {
      log_failure("submit libmorrowdeck pen button", c->pen_tablet->button(button, wanted));
      if (wanted) {
        c->pressed_pen_buttons.insert(button);
      } else {
        c->pressed_pen_buttons.erase(button);
      }
    }
  }
  if (pen.eventType == 7) {
    for (auto button : c->pressed_pen_buttons) {
      log_failure("release libmorrowdeck pen button", c->pen_tablet->button(button, false));
    }
    c->pressed_pen_buttons.clear();
  }
  ovk::PenToolState state;
  state.tool = pen.toolType == 1   ? ovk::PenTool::pen
               : pen.toolType == 2 ? ovk::PenTool::eraser
                                   : ovk::PenTool::other;
  state.x = clamp01(pen.x);
  state.y = clamp01(pen.y);
  const float value = clamp01(pen.pressureOrDistance);
  const bool touching = pen.eventType == 1 || pen.eventType == 3;
  state.pressure = touching ? value : -1.0f;
  state.distance = touching ? -1.0f : value;
  std::tie(state.tilt_x, state.tilt_y) = pen_tilt(pen.tilt, pen.rotation);
  switch (pen.eventType) {
  case 2:
    state.transition = ovk::PointerTransition::release;
    break;
  case 4:
  case 7:
    state.transition = ovk::PointerTransition::cancel;
    break;
  case 6:
    state.transition = ovk::PointerTransition::leave;
    break;
  default:
    state.transition = ovk::PointerTransition::none;
    break;
  }
  state.viewport = contact_viewport(port);
  log_failure("submit libmorrowdeck pen state", c->pen_tablet->place_tool(state));
}

int desktop_input_backend_t::alloc_gamepad(const gamepad_id_t& id,
                                           const gamepad_arrival_t& arrival,
                                           const feedback_queue_t& feedback) {
  if (!context_) {
    return -1;
  }
  return morrowdeck::alloc_gamepad(context_->runtime.get(), gamepads_, id, arrival, feedback);
}

int desktop_input_backend_t::rebind_gamepad(const gamepad_id_t& id,
                                            const feedback_queue_t& feedback) {
  return morrowdeck::rebind_gamepad(gamepads_, id, feedback);
}

void desktop_input_backend_t::free_gamepad(int slot) {
  morrowdeck::free_gamepad(gamepads_, slot);
}

void desktop_input_backend_t::gamepad_update(int slot, const gamepad_state_t& state) {
  morrowdeck::gamepad_update(gamepads_, slot, state);
}

void desktop_input_backend_t::gamepad_touch(const gamepad_touch_t& touch) {
  morrowdeck::gamepad_touch(gamepads_, touch);
}

void desktop_input_backend_t::gamepad_motion(const gamepad_motion_t& motion) {
  morrowdeck::gamepad_motion(gamepads_, motion);
}

void desktop_input_backend_t::gamepad_battery(const gamepad_battery_t& battery) {
  morrowdeck::gamepad_battery(gamepads_, battery);
}

void desktop_input_backend_t::refresh_keyboard() {
  if (context_) {
    context_->refresh_keyboard();
  }
}

void desktop_input_backend_t::refresh_mouse() {
  if (context_) {
    context_->refresh_mouse();
  }
}

std::vector<supported_gamepad_t> desktop_input_backend_t::supported_gamepads() {
  if (context_ && context_->runtime) {
    return morrowdeck::supported_gamepads(context_->runtime.get());
  }
  const auto runtime = create_runtime(kind_);
  return morrowdeck::supported_gamepads(runtime.get());
}

std::uint32_t desktop_input_backend_t::capabilities() {
  // A runtime of its own: this runs on the RTSP thread and shares nothing with the context.
  if (config::input.gamepad_driver == "none") {
    return 0;
  }
  const auto runtime = create_runtime(kind_);
  if (!runtime || !runtime->capabilities().supports_gamepad) {
    return 0;
  }
  return configured_gamepad_supports_controller_extensions() ? 0x02 : 0;
}

// The mouse moves the display server's own pointer, so that is where it is.
std::optional<std::pair<double, double>> desktop_input_backend_t::mouse_location() {
  return read_cursor_location();
}

} // namespace platf::morrowdeck

namespace platf::macos {
void install_desktop_input_backend() {
  set_input_backend(
      std::make_shared<morrowdeck::desktop_input_backend_t>(ovk::BackendKind::platform));
}
} // namespace platf::macos
