// The keyboard half of the input handler: key events to the host, the Ctrl+Alt+Shift
// combinations and the release of held keys.
#include "kp_input/handler.h"
#include "kp_input/window_input.h"

#include <algorithm>

namespace kp_input::handler {

namespace ev = gs_input::stream;
namespace mod = window_input::modifier;

namespace {

constexpr const char* tool_names[] = {"Toggle", "Point", "Draw", "Clear", "Clip",
                                      "Rewind", "Record", "Mic",  "Keys"};

} // namespace

std::string fix_up_clipboard_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<Combo> make_combos(bool window_combos) {
  return {{'t', 0x17, 0, true},  {'p', 0x13, 1, true},   {'d', 0x07, 2, true},
          {8, 0x2A, 3, true},    {'c', 0x06, 4, true},   {'b', 0x05, 5, true},
          {'r', 0x15, 6, true},  {'m', 0x10, 7, true},   {'v', 0x19, 21, true},
          {'f', 0x09, 11, window_combos}, {'s', 0x16, 12, true}, {'/', 0x38, 8, true},
          {'z', 0x1D, 10, window_combos}, {'q', 0x14, 9, true},  {'e', 0x08, 18, true},
          {'k', 0x0E, 19, window_combos}, {'l', 0x0F, 17, true}, {'n', 0x11, 14, true},
          {'h', 0x0B, 15, window_combos}, {'a', 0x04, 13, true}, {'i', 0x0C, 16, true}};
}

bool InputHandler::system_keys_captured(const Platform& platform) const {
  const auto mode = config_.capture_system_keys;
  if (mode == 0 || !platform.has_focus || !keyboard_grab_active_) {
    return false;
  }
  return mode != 1 || const_cast<Platform&>(platform).is_fullscreen();
}

void InputHandler::handle_key_event(Platform& platform, const keyboard::KeyEvent& event) {
  if (event.repeat) {
    return; // the host repeats held keys itself
  }
  const std::uint16_t m = event.modifiers;
  const bool shift = m & (mod::left_shift | mod::right_shift);
  const bool control = m & (mod::left_control | mod::right_control);
  const bool option = m & (mod::left_option | mod::right_option);
  const bool gui = m & (mod::left_command | mod::right_command);
  // A combination's key stays here, its release too; everything else goes to the host.
  if (const auto combo_key = std::find(combo_keys_.begin(), combo_keys_.end(), event.scancode);
      combo_key != combo_keys_.end()) {
    combo_keys_.erase(combo_key);
    if (!event.pressed) return;
  }
  if (event.pressed && shift && control && option) {
    auto hit = std::find_if(combos_.begin(), combos_.end(), [&](const Combo& c) {
      return c.enabled && c.character == event.key_code;
    });
    if (hit == combos_.end()) {
      hit = std::find_if(combos_.begin(), combos_.end(), [&](const Combo& c) {
        return c.enabled && c.usage == event.scancode;
      });
    }
    if (hit != combos_.end()) {
      combo_keys_.push_back(event.scancode);
      perform_special_key_combo(platform, hit->index);
      return;
    }
  }
  const bool captured = system_keys_captured(platform);
  const std::uint32_t mapped = keyboard::scancode_to_vk(event.scancode, captured);
  if (mapped == keyboard::no_mapping) {
    if (event.scancode != 227 && event.scancode != 231) {
      log(Level::Info, "Unhandled button event: " + std::to_string(event.scancode));
    }
    return;
  }
  const bool extended = mapped & keyboard::extended_flag;
  std::uint8_t modifiers = 0;
  if (shift) modifiers |= 0x01;
  if (control) modifiers |= 0x02;
  if (option) modifiers |= 0x04;
  if (gui && captured) modifiers |= 0x08;
  if (extended) modifiers |= 0x10;
  const auto key_code = std::uint16_t((mapped & keyboard::vk_mask) | 0x8000);
  const auto flags = std::uint8_t(mapped >> keyboard::flags_shift);
  const std::uint32_t identity =
      key_code | (extended ? 1u << 20 : 0) | (mapped & (1u << keyboard::flags_shift));
  auto held = std::find(pressed_keys_.begin(), pressed_keys_.end(), identity);
  if (event.pressed && held == pressed_keys_.end()) {
    pressed_keys_.push_back(identity);
  } else if (!event.pressed && held != pressed_keys_.end()) {
    pressed_keys_.erase(held);
  }
  platform.send(ev::KeyEvent{key_code, std::uint8_t(event.pressed ? 0 : 1), modifiers, flags});
}

void InputHandler::release_held_keys(Platform& platform) {
  if (pressed_keys_.empty()) {
    return;
  }
  log(Level::Info, "Raising " + std::to_string(pressed_keys_.size()) + " keys");
  for (const std::uint32_t id : pressed_keys_) {
    platform.send(ev::KeyEvent{std::uint16_t(id & 0xFFFF), 1,
                               std::uint8_t((id & (1u << 20)) ? 0x10 : 0),
                               std::uint8_t(id >> keyboard::flags_shift)});
  }
  pressed_keys_.clear();
}

void InputHandler::perform_special_key_combo(Platform& platform, std::uint8_t index) {
  if (index <= 8) {
    log(Level::Info, std::string{"Detected tool combo "} + tool_names[index]);
    platform.actions.push_back({Action::Tag::Tool, index});
    return;
  }
  switch (index) {
  case 9:
    log(Level::Info, "Detected quit key combo");
    platform.actions.push_back({Action::Tag::Quit});
    break;
  case 10: {
    log(Level::Info, "Detected mouse capture toggle combo");
    set_capture_active(platform, !pointer_captured(platform));
    release_held_keys(platform);
    break;
  }
  case 11:
    log(Level::Info, "Detected full-screen toggle combo");
    platform.actions.push_back({Action::Tag::ToggleFullScreen});
    release_held_keys(platform);
    break;
  case 12:
    log(Level::Info, "Detected stats toggle combo");
    platform.actions.push_back({Action::Tag::ToggleStats});
    break;
  case 13:
    log(Level::Info, "Detected mouse mode toggle combo");
    set_capture_active(platform, false);
    config_.absolute_mouse_mode = !config_.absolute_mouse_mode;
    set_capture_active(platform, true);
    break;
  case 14:
    log(Level::Info, "Detected show mouse combo");
    toggle_show_cursor(platform);
    break;
  case 15:
    log(Level::Info, "Detected minimize combo");
    platform.minimize_window();
    break;
  case 16: {
    log(Level::Info, "Detected type clipboard text combo");
    release_held_keys(platform);
    auto text = platform.clipboard_text();
    if (!text) {
      log(Level::Warn, "No text in clipboard to paste!");
      break;
    }
    const std::string_view upto_nul{text->c_str()};
    platform.send(ev::TextEvent{fix_up_clipboard_text(upto_nul)});
    break;
  }
  case 17:
    log(Level::Info, "Detected pointer region lock toggle combo");
    pointer_region_lock_ = !pointer_region_lock_;
    region_lock_set_by_user_ = true;
    update_pointer_region_lock(platform);
    break;
  case 18:
    log(Level::Info, "Detected quitAndExit key combo");
    platform.actions.push_back({Action::Tag::QuitAndExit});
    break;
  case 19:
    log(Level::Info, "Detected keyboard grab toggle combo");
    toggle_keyboard_grab(platform);
    break;
  case 20:
    log(Level::Info, "Detected Marks cycle combo");
    platform.actions.push_back({Action::Tag::CycleMarks});
    break;
  case 21:
    log(Level::Info, "Detected view mode toggle combo");
    platform.actions.push_back({Action::Tag::ToggleViewMode});
    break;
  default:
    break;
  }
}

} // namespace kp_input::handler
