#include "ovk/macos/coregraphics_kbm.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace ovk::detail::macos {

namespace {

struct key_row_t {
  std::uint16_t virtual_key;
  std::int32_t mac_key;
};

// Windows virtual-key codes (what GameStream key packets carry) to macOS key codes, sorted
// by virtual-key code. Keys without a macOS equivalent have no row.
constexpr key_row_t key_code_map[] = {
    {8, 51},    {9, 48},    {10, 8676}, {12, 71},   {13, 36},   {16, 56},   {17, 59},   {18, 58},
    {20, 57},   {21, 104},  {27, 53},   {32, 49},   {33, 116},  {34, 121},  {35, 119},  {36, 115},
    {37, 123},  {38, 126},  {39, 124},  {40, 125},  {45, 114},  {46, 117},  {47, 114},  {48, 29},
    {49, 18},   {50, 19},   {51, 20},   {52, 21},   {53, 23},   {54, 22},   {55, 26},   {56, 28},
    {57, 25},   {65, 0},    {66, 11},   {67, 8},    {68, 2},    {69, 14},   {70, 3},    {71, 5},
    {72, 4},    {73, 34},   {74, 38},   {75, 40},   {76, 37},   {77, 46},   {78, 45},   {79, 31},
    {80, 35},   {81, 12},   {82, 15},   {83, 1},    {84, 17},   {85, 32},   {86, 9},    {87, 13},
    {88, 7},    {89, 16},   {90, 6},    {91, 55},   {92, 54},   {93, 54},   {96, 82},   {97, 83},
    {98, 84},   {99, 85},   {100, 86},  {101, 87},  {102, 88},  {103, 89},  {104, 91},  {105, 92},
    {106, 67},  {107, 69},  {109, 78},  {110, 65},  {111, 75},  {112, 122}, {113, 120}, {114, 99},
    {115, 118}, {116, 96},  {117, 97},  {118, 98},  {119, 100}, {120, 101}, {121, 109}, {122, 103},
    {123, 111}, {124, 105}, {125, 107}, {126, 113}, {127, 106}, {128, 64},  {129, 79},  {130, 80},
    {131, 90},  {160, 56},  {161, 60},  {162, 59},  {163, 62},  {164, 58},  {165, 61},  {186, 41},
    {187, 24},  {188, 43},  {189, 27},  {190, 47},  {191, 44},  {192, 50},  {219, 33},  {220, 42},
    {221, 30},  {222, 39},  {254, 71},
};

constexpr std::array<std::int32_t, 30> secondary_fn_keys{
    123, 124, 126, 125, 115, 119, 116, 121, 117, 114, 122, 120, 99, 118, 96,
    97,  98,  100, 101, 109, 103, 111, 105, 107, 113, 106, 64,  79, 80,  90};

constexpr std::array<std::int32_t, 22> numeric_pad_keys{
    123, 124, 126, 125, 82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 65, 67, 69, 71, 75, 76, 78, 81};

struct modifier_t {
  std::int32_t key;
  CGEventFlags combined;
  CGEventFlags device;
  CGEventFlags both_sides;
};

constexpr modifier_t modifiers[] = {
    {54, 0x100000, 0x10, 0x18}, {55, 0x100000, 0x8, 0x18},     {56, 0x20000, 0x2, 0x6},
    {58, 0x80000, 0x20, 0x60},  {59, 0x40000, 0x1, 0x2001},    {60, 0x20000, 0x4, 0x6},
    {61, 0x80000, 0x40, 0x60},  {62, 0x40000, 0x2000, 0x2001},
};

constexpr CGEventFlags secondary_fn_flag = 0x800000;
constexpr CGEventFlags numeric_pad_flag = 0x200000;
constexpr double default_scaling = 0.3125;
constexpr std::int64_t double_click_ns = 500'000'000;

template <class Array> bool contains(const Array& array, std::int32_t value) {
  return std::find(std::begin(array), std::end(array), value) != std::end(array);
}

// The user's wheel scaling preference, for every application; the default without one.
double read_scroll_wheel_scaling() {
  double scaling = default_scaling;
  CFPropertyListRef value =
      CFPreferencesCopyValue(CFSTR("com.apple.scrollwheel.scaling"), kCFPreferencesAnyApplication,
                             kCFPreferencesCurrentUser, kCFPreferencesAnyHost);
  if (value == nullptr) {
    return scaling;
  }
  if (CFGetTypeID(value) == CFNumberGetTypeID()) {
    double number = default_scaling;
    if (CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &number)) {
      scaling = number;
    }
  } else if (CFGetTypeID(value) == CFStringGetTypeID()) {
    scaling = CFStringGetDoubleValue(static_cast<CFStringRef>(value));
  }
  CFRelease(value);
  return scaling;
}

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

OperationStatus failure(ErrorCode code, const char* message) {
  return OperationStatus::failure(code, message);
}

// Appends the UTF-16 units of valid UTF-8; false on malformed input.
bool utf8_to_utf16(const std::string& text, std::vector<UniChar>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      cp = c & 0x07, extra = 3;
    } else {
      return false;
    }
    if (extra > 0 && i + extra >= text.size()) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      cp = cp << 6 | (cc & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<UniChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<UniChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<UniChar>(cp));
    }
    i += extra + 1;
  }
  return true;
}

} // namespace

std::optional<std::int32_t> mac_key_code(std::uint16_t virtual_key) {
  const auto* end = std::end(key_code_map);
  const auto* row =
      std::lower_bound(std::begin(key_code_map), end, virtual_key,
                       [](const key_row_t& r, std::uint16_t key) { return r.virtual_key < key; });
  if (row == end || row->virtual_key != virtual_key || row->mac_key < 0) {
    return std::nullopt;
  }
  return row->mac_key;
}

std::int32_t lines_per_detent(double& scaling) {
  if (!std::isfinite(scaling)) {
    scaling = default_scaling;
  }
  if (scaling < 0.0) {
    return 1;
  }
  const auto lines = static_cast<std::int32_t>(std::ceil(std::min(scaling, 1.0) * 12.8 + 1.0));
  return std::max(lines, 1);
}

struct MacosInputState {
  CGEventSourceRef hid_source = nullptr;
  CGEventSourceRef private_source = nullptr;
  CGEventRef mouse_template = nullptr;
  double scroll_scaling = default_scaling;
  std::int32_t lines_per_detent = 5;
  CGEventFlags modifier_flags = 0;
  std::mutex mutex;

  MacosInputState() {
    hid_source = CGEventSourceCreate(kCGEventSourceStateHIDSystemState);
    private_source = CGEventSourceCreate(kCGEventSourceStatePrivate);
    if (hid_source) {
      mouse_template = CGEventCreate(hid_source);
    }
    scroll_scaling = read_scroll_wheel_scaling();
    lines_per_detent = macos::lines_per_detent(scroll_scaling);
    modifier_flags = 0;
    if (hid_source) {
      CGEventSourceSetLocalEventsSuppressionInterval(hid_source, 0.0);
      if (mouse_template) {
        CGEventSetSource(mouse_template, hid_source);
      }
    }
  }
  ~MacosInputState() {
    if (mouse_template) {
      CFRelease(mouse_template);
    }
    if (private_source) {
      CFRelease(private_source);
    }
    if (hid_source) {
      CFRelease(hid_source);
    }
  }
  MacosInputState(const MacosInputState&) = delete;
  MacosInputState& operator=(const MacosInputState&) = delete;

  // Caller holds the mutex.
  CGEventRef create_keyboard_event(std::int32_t code, bool pressed) {
    CGEventRef event =
        CGEventCreateKeyboardEvent(private_source, static_cast<CGKeyCode>(code), pressed);
    if (!event) {
      return nullptr;
    }
    CGEventSetIntegerValueField(event, kCGKeyboardEventKeycode, code);
    const auto* modifier = std::find_if(std::begin(modifiers), std::end(modifiers),
                                        [&](const modifier_t& m) { return m.key == code; });
    if (modifier != std::end(modifiers)) {
      if (pressed) {
        modifier_flags |= modifier->combined | modifier->device;
      } else {
        modifier_flags &= ~modifier->device;
        if (!(modifier_flags & modifier->both_sides)) {
          modifier_flags &= ~modifier->combined;
        }
      }
      CGEventSetType(event, kCGEventFlagsChanged);
    } else {
      CGEventSetType(event, pressed ? kCGEventKeyDown : kCGEventKeyUp);
    }
    CGEventFlags flags = modifier_flags;
    if (contains(secondary_fn_keys, code)) {
      flags |= secondary_fn_flag;
    }
    if (contains(numeric_pad_keys, code)) {
      flags |= numeric_pad_flag;
    }
    CGEventSetFlags(event, flags);
    return event;
  }

  // The pointer's location now; `fallback` when no event can be made.
  CGPoint current_location(CGPoint fallback) const {
    CGEventRef event = CGEventCreate(hid_source);
    if (!event) {
      return fallback;
    }
    const CGPoint location = CGEventGetLocation(event);
    CFRelease(event);
    return location;
  }
};

std::shared_ptr<MacosInputState> MacosInputStateHolder::input_state() {
  std::lock_guard lock{mutex_};
  if (!state_) {
    state_ = std::make_shared<MacosInputState>();
  }
  return state_;
}

namespace {

class MacosKeyboard final : public BackendKeyboard {
public:
  explicit MacosKeyboard(std::shared_ptr<MacosInputState> state) : state_{std::move(state)} {}
  ~MacosKeyboard() override { close(); }

  OperationStatus submit(const KeyboardEvent& event) override {
    if (!open_) {
      return failure(ErrorCode::closed, "macOS keyboard is closed");
    }
    const auto code = mac_key_code(event.key_code);
    if (!code) {
      return OperationStatus::success();
    }
    if (!state_->private_source) {
      return failure(ErrorCode::platform_failure, "macOS keyboard event source is unavailable");
    }
    std::lock_guard lock{state_->mutex};
    CGEventRef key = state_->create_keyboard_event(*code, event.pressed);
    if (!key) {
      return failure(ErrorCode::platform_failure, "create macOS keyboard event");
    }
    CGEventPost(kCGSessionEventTap, key);
    CFRelease(key);
    return OperationStatus::success();
  }

  OperationStatus type_text(const KeyboardTextEvent& event) override {
    if (!open_) {
      return failure(ErrorCode::closed, "macOS keyboard is closed");
    }
    if (event.text.empty()) {
      return OperationStatus::success();
    }
    if (!state_->private_source) {
      return failure(ErrorCode::platform_failure, "macOS keyboard event source is unavailable");
    }
    std::vector<UniChar> units;
    if (!utf8_to_utf16(event.text, units)) {
      return failure(ErrorCode::invalid_argument, "convert UTF-8 text for macOS keyboard input");
    }
    CGEventRef down = CGEventCreateKeyboardEvent(state_->private_source, 0, true);
    if (!down) {
      return failure(ErrorCode::platform_failure, "create macOS keyboard text key-down event");
    }
    CGEventRef up = CGEventCreateKeyboardEvent(state_->private_source, 0, false);
    if (!up) {
      CFRelease(down);
      return failure(ErrorCode::platform_failure, "create macOS keyboard text key-up event");
    }
    std::lock_guard lock{state_->mutex};
    for (CGEventRef e : {down, up}) {
      CGEventKeyboardSetUnicodeString(e, units.size(), units.data());
      CGEventSetFlags(e, state_->modifier_flags);
    }
    CGEventPost(kCGSessionEventTap, down);
    CGEventPost(kCGSessionEventTap, up);
    CFRelease(down);
    CFRelease(up);
    return OperationStatus::success();
  }

  OperationStatus close() override {
    open_ = false;
    return OperationStatus::success();
  }

private:
  std::shared_ptr<MacosInputState> state_;
  bool open_ = true;
};

class MacosMouse final : public BackendMouse {
public:
  MacosMouse(std::shared_ptr<MacosInputState> state, PointerViewport target)
      : state_{std::move(state)}, target_{target} {}
  ~MacosMouse() override { close(); }

  OperationStatus submit(const MouseEvent& event) override {
    std::lock_guard lock{mutex_};
    if (!open_) {
      return failure(ErrorCode::closed, "macOS mouse is closed");
    }
    if (!state_->hid_source || !state_->mouse_template) {
      return failure(ErrorCode::platform_failure, "macOS mouse event source is unavailable");
    }
    switch (event.kind) {
    case MouseEventKind::relative_motion:
    case MouseEventKind::absolute_motion:
    case MouseEventKind::button:
      if (!resolve_viewport()) {
        return failure(ErrorCode::platform_failure, "macOS mouse viewport is unavailable");
      }
      break;
    default:
      break;
    }
    switch (event.kind) {
    case MouseEventKind::relative_motion: {
      const CGPoint current = location();
      const auto [type, button] = drag_state();
      return post_mouse(button, type, {current.x + event.x, current.y + event.y}, current, 0);
    }
    case MouseEventKind::absolute_motion:
      return submit_absolute_motion(event);
    case MouseEventKind::button:
      return submit_button(event);
    case MouseEventKind::vertical_scroll:
      return submit_scroll(event.scroll_distance, 0);
    case MouseEventKind::horizontal_scroll:
      return submit_scroll(0, event.scroll_distance);
    }
    return failure(ErrorCode::invalid_argument, "unsupported macOS mouse event kind");
  }

  OperationStatus close() override {
    std::lock_guard lock{mutex_};
    open_ = false;
    return OperationStatus::success();
  }

private:
  bool resolve_viewport() {
    if (target_.width > 0 && target_.height > 0) {
      origin_x_ = target_.x;
      origin_y_ = target_.y;
      width_ = target_.width;
      height_ = target_.height;
    } else {
      const CGRect bounds = CGDisplayBounds(CGMainDisplayID());
      origin_x_ = bounds.origin.x;
      origin_y_ = bounds.origin.y;
      width_ = bounds.size.width;
      height_ = bounds.size.height;
    }
    return width_ >= 1.0 && height_ >= 1.0;
  }

  CGPoint location() const { return state_->current_location({origin_x_, origin_y_}); }

  std::pair<CGEventType, CGMouseButton> drag_state() const {
    if (left_) {
      return {kCGEventLeftMouseDragged, 0};
    }
    if (right_) {
      return {kCGEventRightMouseDragged, 1};
    }
    if (middle_) {
      return {kCGEventOtherMouseDragged, 2};
    }
    return {kCGEventMouseMoved, 0};
  }

  OperationStatus submit_absolute_motion(const MouseEvent& event) {
    const float px = event.has_precise_position ? event.precise_x : static_cast<float>(event.x);
    const float py = event.has_precise_position ? event.precise_y : static_cast<float>(event.y);
    const auto offset = [](float p, std::int32_t source, double resolved) {
      if (source < 1 || resolved <= 0.0) {
        return 0.0;
      }
      const float clamped = std::clamp(p, 0.0f, static_cast<float>(source));
      return resolved * static_cast<double>(clamped) / static_cast<double>(source);
    };
    const CGPoint target{origin_x_ + offset(px, event.source_width, width_),
                         origin_y_ + offset(py, event.source_height, height_)};
    const auto [type, button] = drag_state();
    return post_mouse(button, type, target, location(), 0);
  }

  OperationStatus submit_button(const MouseEvent& event) {
    int index = 0; // left, right, middle: the order of the held flags and time stamps
    CGMouseButton cg_button = 0;
    CGEventType type = 0;
    switch (event.button) {
    case MouseButton::left:
      index = 0, cg_button = 0;
      left_ = event.pressed;
      type = event.pressed ? kCGEventLeftMouseDown : kCGEventLeftMouseUp;
      break;
    case MouseButton::right:
      index = 1, cg_button = 1;
      right_ = event.pressed;
      type = event.pressed ? kCGEventRightMouseDown : kCGEventRightMouseUp;
      break;
    case MouseButton::middle:
      index = 2, cg_button = 2;
      middle_ = event.pressed;
      type = event.pressed ? kCGEventOtherMouseDown : kCGEventOtherMouseUp;
      break;
    default:
      return failure(ErrorCode::unsupported,
                     "macOS mouse backend supports only left, middle, and right buttons");
    }
    const std::int64_t now = steady_now_ns();
    auto& slot = click_times_[static_cast<std::size_t>(index * 2 + (event.pressed ? 0 : 1))];
    const std::int64_t click_state = now < slot + double_click_ns ? 2 : 1;
    slot = now;
    const CGPoint current = location();
    return post_mouse(cg_button, type, current, current, click_state);
  }

  OperationStatus submit_scroll(std::int32_t vertical, std::int32_t horizontal) {
    const double p = CGEventSourceGetPixelsPerLine(state_->hid_source);
    const std::int64_t per_line =
        p > 0 ? std::max<std::int64_t>(1, static_cast<std::int64_t>(p + 0.5)) : 10;
    const std::int64_t step = per_line * std::max(1, state_->lines_per_detent);
    const std::int64_t dy = step * vertical / 120;
    const std::int64_t dx = step * horizontal / 120;
    if (dy == 0 && dx == 0) {
      return OperationStatus::success();
    }
    // Players send a positive horizontal distance for a scroll to the right; a positive
    // second wheel scrolls to the left.
    CGEventRef event = CGEventCreateScrollWheelEvent(state_->hid_source, kCGScrollEventUnitPixel, 2,
                                                     static_cast<std::int32_t>(dy),
                                                     static_cast<std::int32_t>(-dx));
    if (!event) {
      return failure(ErrorCode::platform_failure, "create macOS scroll event");
    }
    CGEventSetIntegerValueField(event, kCGScrollWheelEventIsContinuous, 1);
    CGEventPost(kCGHIDEventTap, event);
    CFRelease(event);
    return OperationStatus::success();
  }

  OperationStatus post_mouse(CGMouseButton button, CGEventType type, CGPoint target,
                             CGPoint previous, std::int64_t click_state) {
    CGPoint clamped = target;
    clamped.x = std::min(std::max(clamped.x, origin_x_), origin_x_ + width_ - 1.0);
    clamped.y = std::min(std::max(clamped.y, origin_y_), origin_y_ + height_ - 1.0);
    CGEventRef event = state_->mouse_template;
    CGEventSetType(event, type);
    CGEventSetLocation(event, clamped);
    CGEventSetIntegerValueField(event, kCGMouseEventButtonNumber, button);
    CGEventSetIntegerValueField(event, kCGMouseEventClickState, click_state);
    CGEventSetIntegerValueField(event, kCGMouseEventDeltaX,
                                static_cast<std::int64_t>(target.x - previous.x));
    CGEventSetIntegerValueField(event, kCGMouseEventDeltaY,
                                static_cast<std::int64_t>(target.y - previous.y));
    {
      std::lock_guard lock{state_->mutex};
      CGEventSetFlags(event, state_->modifier_flags);
    }
    CGEventPost(kCGHIDEventTap, event);
    CGWarpMouseCursorPosition(clamped);
    return OperationStatus::success();
  }

  std::shared_ptr<MacosInputState> state_;
  PointerViewport target_;
  double origin_x_ = 0.0;
  double origin_y_ = 0.0;
  double width_ = 0.0;
  double height_ = 0.0;
  bool left_ = false;
  bool right_ = false;
  bool middle_ = false;
  std::array<std::int64_t, 6> click_times_{};
  std::mutex mutex_;
  bool open_ = true;
};

} // namespace

BackendKeyboardCreationResult create_keyboard(MacosInputStateHolder& holder,
                                              const CreateKeyboardOptions& options) {
  if (options.profile.kind != DeviceKind::keyboard) {
    return {failure(ErrorCode::unsupported, "device profile is not a keyboard"), nullptr};
  }
  auto state = holder.input_state();
  if (!state->private_source) {
    return {failure(ErrorCode::platform_failure, "macOS keyboard event source is unavailable"),
            nullptr};
  }
  return {OperationStatus::success(), std::make_unique<MacosKeyboard>(std::move(state))};
}

BackendMouseCreationResult create_mouse(MacosInputStateHolder& holder,
                                        const CreateMouseOptions& options) {
  if (options.profile.kind != DeviceKind::mouse) {
    return {failure(ErrorCode::unsupported, "device profile is not a mouse"), nullptr};
  }
  auto state = holder.input_state();
  if (!state->hid_source || !state->mouse_template) {
    return {failure(ErrorCode::platform_failure, "macOS mouse event source is unavailable"),
            nullptr};
  }
  return {OperationStatus::success(),
          std::make_unique<MacosMouse>(std::move(state), options.target_viewport)};
}

} // namespace ovk::detail::macos
