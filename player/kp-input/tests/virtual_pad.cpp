#include "virtual_pad.h"

namespace kp_input::test_support {

int virtual_pad_t::attach(Uint16 vendor, Uint16 product, const char* name) {
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = SDL_CONTROLLER_AXIS_MAX;
  d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  d.vendor_id = vendor;
  d.product_id = product;
  d.name = name;
  d.userdata = this;
  d.Rumble = [](void* u, Uint16 lo, Uint16 hi) {
    auto* pad = static_cast<virtual_pad_t*>(u);
    const std::lock_guard lock(pad->mutex_);
    pad->rumbles_.emplace_back(lo, hi);
    return 0;
  };
  d.SetLED = [](void* u, Uint8 r, Uint8 g, Uint8 b) {
    auto* pad = static_cast<virtual_pad_t*>(u);
    const std::lock_guard lock(pad->mutex_);
    pad->lights_.emplace_back(r, g, b);
    return 0;
  };
  d.SendEffect = [](void* u, const void* data, int size) {
    auto* pad = static_cast<virtual_pad_t*>(u);
    const auto* bytes = static_cast<const Uint8*>(data);
    const std::lock_guard lock(pad->mutex_);
    pad->effects_.emplace_back(bytes, bytes + size);
    return 0;
  };
  return SDL_JoystickAttachVirtualEx(&d);
}

std::optional<std::pair<Uint16, Uint16>> virtual_pad_t::last_rumble() const {
  const std::lock_guard lock(mutex_);
  if (rumbles_.empty()) {
    return std::nullopt;
  }
  return rumbles_.back();
}

std::optional<std::tuple<Uint8, Uint8, Uint8>> virtual_pad_t::last_light() const {
  const std::lock_guard lock(mutex_);
  if (lights_.empty()) {
    return std::nullopt;
  }
  return lights_.back();
}

std::vector<std::vector<Uint8>> virtual_pad_t::effects() const {
  const std::lock_guard lock(mutex_);
  return effects_;
}

} // namespace kp_input::test_support
