// Posting synthesized events into the X server (see CGEventPost.h).

#include "CoreGraphics/CGEventPost.h"
#include "CoreGraphics/macsim_event_log.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11Support/X11Support.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "event_object.h"

namespace macsim::cg {

event_source_t::event_source_t(CGEventSourceStateID state)
    : object_t{CGEventSourceGetTypeID()}, state{state} {}

namespace {

// Mac key codes of a US keyboard and the X key symbols they stand for.
const std::unordered_map<std::int64_t, KeySym>& key_symbols() {
  static const std::unordered_map<std::int64_t, KeySym> map{
      {0, XK_a},
      {1, XK_s},
      {2, XK_d},
      {3, XK_f},
      {4, XK_h},
      {5, XK_g},
      {6, XK_z},
      {7, XK_x},
      {8, XK_c},
      {9, XK_v},
      {11, XK_b},
      {12, XK_q},
      {13, XK_w},
      {14, XK_e},
      {15, XK_r},
      {16, XK_y},
      {17, XK_t},
      {18, XK_1},
      {19, XK_2},
      {20, XK_3},
      {21, XK_4},
      {22, XK_6},
      {23, XK_5},
      {24, XK_equal},
      {25, XK_9},
      {26, XK_7},
      {27, XK_minus},
      {28, XK_8},
      {29, XK_0},
      {30, XK_bracketright},
      {31, XK_o},
      {32, XK_u},
      {33, XK_bracketleft},
      {34, XK_i},
      {35, XK_p},
      {36, XK_Return},
      {37, XK_l},
      {38, XK_j},
      {39, XK_apostrophe},
      {40, XK_k},
      {41, XK_semicolon},
      {42, XK_backslash},
      {43, XK_comma},
      {44, XK_slash},
      {45, XK_n},
      {46, XK_m},
      {47, XK_period},
      {48, XK_Tab},
      {49, XK_space},
      {50, XK_grave},
      {51, XK_BackSpace},
      {53, XK_Escape},
      {54, XK_Super_R},
      {55, XK_Super_L},
      {56, XK_Shift_L},
      {57, XK_Caps_Lock},
      {58, XK_Alt_L},
      {59, XK_Control_L},
      {60, XK_Shift_R},
      {61, XK_Alt_R},
      {62, XK_Control_R},
      {64, XK_F17},
      {65, XK_KP_Decimal},
      {67, XK_KP_Multiply},
      {69, XK_KP_Add},
      {71, XK_Num_Lock},
      {75, XK_KP_Divide},
      {76, XK_KP_Enter},
      {78, XK_KP_Subtract},
      {79, XK_F18},
      {80, XK_F19},
      {81, XK_KP_Equal},
      {82, XK_KP_0},
      {83, XK_KP_1},
      {84, XK_KP_2},
      {85, XK_KP_3},
      {86, XK_KP_4},
      {87, XK_KP_5},
      {88, XK_KP_6},
      {89, XK_KP_7},
      {90, XK_F20},
      {91, XK_KP_8},
      {92, XK_KP_9},
      {96, XK_F5},
      {97, XK_F6},
      {98, XK_F7},
      {99, XK_F3},
      {100, XK_F8},
      {101, XK_F9},
      {103, XK_F11},
      {104, XK_Kana_Shift},
      {105, XK_F13},
      {106, XK_F16},
      {107, XK_F14},
      {109, XK_F10},
      {111, XK_F12},
      {113, XK_F15},
      {114, XK_Insert},
      {115, XK_Home},
      {116, XK_Prior},
      {117, XK_Delete},
      {118, XK_F4},
      {119, XK_End},
      {120, XK_F2},
      {121, XK_Next},
      {122, XK_F1},
      {123, XK_Left},
      {124, XK_Right},
      {125, XK_Down},
      {126, XK_Up},
  };
  return map;
}

// Wheel clicks are whole; pixel scrolling is handed on in clicks of this many pixels.
constexpr std::int64_t pixels_per_click = 50;

class poster_t {
public:
  void post(const event_t& event, CGEventTapLocation tap) {
    std::lock_guard lock{m_mutex};
    record(event, tap);
    deliver([&](Display* display) {
      switch (event.type) {
      case kCGEventKeyDown:
      case kCGEventKeyUp:
      case kCGEventFlagsChanged:
        post_key(display, event);
        break;
      case kCGEventScrollWheel:
        post_scroll(display, event);
        break;
      default:
        post_mouse(display, event);
        break;
      }
    });
  }

  void warp(CGPoint point) {
    std::lock_guard lock{m_mutex};
    if (m_recording) {
      posted_event_t entry;
      entry.warp = true;
      entry.location = point;
      keep(std::move(entry));
    }
    deliver([&](Display* display) {
      XWarpPointer(display, None, m_connection->root(), 0, 0, 0, 0, static_cast<int>(point.x),
                   static_cast<int>(point.y));
    });
  }

  // Whether a press of this X key code was posted here lately; the match is used up.
  bool take_press(unsigned x_keycode) {
    std::lock_guard lock{m_mutex};
    forget_old_presses();
    for (auto it = m_presses.begin(); it != m_presses.end(); ++it) {
      if (it->first == x_keycode) {
        m_presses.erase(it);
        return true;
      }
    }
    return false;
  }

  void set_recording(bool on) {
    std::lock_guard lock{m_mutex};
    m_recording = on;
    if (!on) {
      m_log.clear();
    }
  }
  std::vector<posted_event_t> log() {
    std::lock_guard lock{m_mutex};
    return {m_log.begin(), m_log.end()};
  }
  void clear() {
    std::lock_guard lock{m_mutex};
    m_log.clear();
  }

private:
  // Sends on the connection and waits until the server processed it (before anyone reads
  // the pointer back). A server that went away since the last event, one restarted under
  // the same name for instance, shows only here: the event would be lost with the old
  // connection, so it goes once more to the server that DISPLAY names now.
  template <class Send> void deliver(Send&& send) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!connect()) {
        return;
      }
      auto* display = m_connection->get();
      send(display);
      XSync(display, False);
      if (!m_connection->broken()) {
        return;
      }
    }
  }

  // Presses delivered through XTest, kept a short while so that whoever reads the
  // server's key events can tell this process's own from everyone else's.
  void remember_press(KeyCode code) {
    forget_old_presses();
    if (m_presses.size() >= max_recorded_events) {
      m_presses.pop_front();
    }
    m_presses.emplace_back(code, std::chrono::steady_clock::now());
  }
  void forget_old_presses() {
    const auto oldest = std::chrono::steady_clock::now() - posted_press_window;
    while (!m_presses.empty() && m_presses.front().second < oldest) {
      m_presses.pop_front();
    }
  }

  void keep(posted_event_t entry) {
    if (m_log.size() >= max_recorded_events) {
      m_log.pop_front();
    }
    m_log.push_back(std::move(entry));
  }

  void record(const event_t& event, CGEventTapLocation tap) {
    if (!m_recording) {
      return;
    }
    posted_event_t entry;
    entry.tap = tap;
    entry.type = event.type;
    entry.location = event.location;
    entry.flags = event.flags;
    entry.key_code = event.fields[kCGKeyboardEventKeycode];
    entry.button = event.fields[kCGMouseEventButtonNumber];
    entry.click_state = event.fields[kCGMouseEventClickState];
    entry.delta_x = event.fields[kCGMouseEventDeltaX];
    entry.delta_y = event.fields[kCGMouseEventDeltaY];
    entry.continuous = event.fields[kCGScrollWheelEventIsContinuous];
    entry.wheel1 = event.wheel1;
    entry.wheel2 = event.wheel2;
    entry.unicode = event.unicode;
    keep(std::move(entry));
  }

  bool connect() {
    if (m_connection && !m_connection->broken()) {
      return true;
    }
    m_connection = macsim::x11::connection_t::open();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (m_connection &&
        !XTestQueryExtension(m_connection->get(), &event_base, &error_base, &major, &minor)) {
      m_connection.reset();
    }
    if (!m_connection) {
      if (!m_warned) {
        m_warned = true;
        std::fprintf(
            stderr,
            "CoreGraphics: no X server with XTest; posted input events are not delivered\n");
      }
      return false;
    }
    // A new connection may reach a new server: nothing of the old one's state holds there.
    m_spare_keycodes.clear();
    m_scratch_symbols.clear();
    m_next_spare = 0;
    m_down_keys.clear();
    m_vertical_rest = 0;
    m_horizontal_rest = 0;
    return true;
  }

  void post_key(Display* display, const event_t& event) {
    if (!event.unicode.empty()) {
      // Text rides on the key-down; the key-up carries the same text and adds nothing.
      if (event.type == kCGEventKeyDown) {
        type_text(display, event.unicode);
      }
      return;
    }
    const auto found = key_symbols().find(event.fields[kCGKeyboardEventKeycode]);
    if (found == key_symbols().end()) {
      return;
    }
    const KeyCode code = keycode_for(display, found->second);
    if (code == 0) {
      return;
    }
    if (event.key_down && m_down_keys.contains(code)) {
      // Another key-down of a held key is a repeat; the X server drops a second press, so
      // it is handed on the way X itself repeats keys: a release and a press.
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    if (event.key_down) {
      m_down_keys.insert(code);
    } else {
      m_down_keys.erase(code);
    }
    XTestFakeKeyEvent(display, code, event.key_down ? True : False, CurrentTime);
    if (event.key_down) {
      remember_press(code);
    }
  }

  void type_text(Display* display, const std::vector<UniChar>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::uint32_t cp = units[i];
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
          units[i + 1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      const KeySym sym = (cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)
                             ? static_cast<KeySym>(cp)
                             : static_cast<KeySym>(0x01000000 | cp);
      const KeyCode code = scratch_keycode(display, sym);
      if (code == 0) {
        continue;
      }
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      XSync(display, False);
    }
  }

  // The key's code in the current keyboard map, or a spare code mapped to it.
  KeyCode keycode_for(Display* display, KeySym sym) {
    const KeyCode code = XKeysymToKeycode(display, sym);
    return code != 0 ? code : scratch_keycode(display, sym);
  }

  // A spare key code (one without symbols) mapped to `sym` on both levels, so that the
  // state of Shift does not matter. Spare codes are used in turn and left mapped, so that a
  // client that translates a key late still finds its symbol.
  KeyCode scratch_keycode(Display* display, KeySym sym) {
    if (m_spare_keycodes.empty()) {
      find_spare_keycodes(display);
      if (m_spare_keycodes.empty()) {
        return 0;
      }
    }
    for (auto code : m_spare_keycodes) {
      if (m_scratch_symbols[code] == sym) {
        return code;
      }
    }
    const KeyCode code = m_spare_keycodes[m_next_spare++ % m_spare_keycodes.size()];
    KeySym symbols[2] = {sym, sym};
    XChangeKeyboardMapping(display, code, 2, symbols, 1);
    XSync(display, False);
    m_scratch_symbols[code] = sym;
    return code;
  }

  void find_spare_keycodes(Display* display) {
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display, &min_code, &max_code);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                      max_code - min_code + 1, &per_code);
    if (map == nullptr) {
      return;
    }
    for (int code = max_code; code >= min_code && m_spare_keycodes.size() < 8; --code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) {
        if (map[(code - min_code) * per_code + i] != NoSymbol) {
          empty = false;
          break;
        }
      }
      if (empty) {
        m_spare_keycodes.push_back(static_cast<KeyCode>(code));
      }
    }
    XFree(map);
  }

  void post_scroll(Display* display, const event_t& event) {
    const bool lines = event.scroll_unit == kCGScrollEventUnitLine;
    wheel(display, event.wheel1, lines, m_vertical_rest, 4, 5);
    wheel(display, event.wheel2, lines, m_horizontal_rest, 6, 7);
  }

  static void wheel(Display* display, std::int32_t amount, bool lines, std::int64_t& rest,
                    unsigned int positive_button, unsigned int negative_button) {
    std::int64_t clicks = amount;
    if (!lines) {
      rest += amount;
      clicks = rest / pixels_per_click;
      rest -= clicks * pixels_per_click;
    }
    const unsigned int button = clicks > 0 ? positive_button : negative_button;
    for (std::int64_t i = 0; i < (clicks > 0 ? clicks : -clicks); ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
  }

  // The X button of a CoreGraphics "other" button: the middle one (2, and anything below),
  // or from 3 on (back, forward, ...) X's side buttons from 8, past the four wheel
  // buttons. None (0) beyond what the core protocol can name.
  static unsigned int other_button(std::int64_t number) {
    if (number <= 2) {
      return 2;
    }
    if (number > 255 - 5) {
      return 0;
    }
    return static_cast<unsigned int>(number + 5);
  }

  static void post_mouse(Display* display, const event_t& event) {
    XTestFakeMotionEvent(display, -1, static_cast<int>(event.location.x),
                         static_cast<int>(event.location.y), CurrentTime);
    unsigned int button = 0;
    bool press = false;
    switch (event.type) {
    case kCGEventLeftMouseDown:
      button = 1, press = true;
      break;
    case kCGEventLeftMouseUp:
      button = 1;
      break;
    case kCGEventRightMouseDown:
      button = 3, press = true;
      break;
    case kCGEventRightMouseUp:
      button = 3;
      break;
    case kCGEventOtherMouseDown:
      button = other_button(event.fields[kCGMouseEventButtonNumber]), press = true;
      break;
    case kCGEventOtherMouseUp:
      button = other_button(event.fields[kCGMouseEventButtonNumber]);
      break;
    default:
      return;
    }
    if (button == 0) {
      return;
    }
    XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime);
  }

  std::mutex m_mutex;
  std::unique_ptr<macsim::x11::connection_t> m_connection;
  bool m_warned = false;
  bool m_recording = false;
  std::deque<posted_event_t> m_log;
  std::deque<std::pair<unsigned, std::chrono::steady_clock::time_point>> m_presses;
  std::vector<KeyCode> m_spare_keycodes;
  std::unordered_set<KeyCode> m_down_keys;
  std::unordered_map<KeyCode, KeySym> m_scratch_symbols;
  std::size_t m_next_spare = 0;
  std::int64_t m_vertical_rest = 0;
  std::int64_t m_horizontal_rest = 0;
};

poster_t& poster() {
  // Never destroyed: closing a connection at exit to a server that is already gone would
  // end the process with an I/O error.
  static auto* instance = new poster_t;
  return *instance;
}

const event_t* as_event(CGEventRef event) {
  return event;
}

} // namespace

void record_posted_events(bool on) {
  poster().set_recording(on);
}

std::vector<posted_event_t> posted_events() {
  return poster().log();
}

void clear_posted_events() {
  poster().clear();
}

bool take_posted_key_press(unsigned x_keycode) {
  return poster().take_press(x_keycode);
}

std::int64_t mac_key_code(unsigned long keysym) {
  const auto lower = static_cast<KeySym>(keysym >= XK_A && keysym <= XK_Z ? keysym + (XK_a - XK_A) : keysym);
  for (const auto& [code, sym] : key_symbols()) {
    if (sym == lower) {
      return code;
    }
  }
  return -1;
}

} // namespace macsim::cg

using macsim::cg::as_event;

CFTypeID CGEventSourceGetTypeID() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID state) {
  return new macsim::cg::event_source_t{state};
}

void CGEventSourceSetLocalEventsSuppressionInterval(CGEventSourceRef source, double seconds) {
  if (source != nullptr) {
    source->suppression_interval = seconds;
  }
}

double CGEventSourceGetPixelsPerLine(CGEventSourceRef /*source*/) {
  return 10.0;
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down) {
  auto* event = new macsim::cg::event_t{CGPoint{0.0, 0.0}};
  event->source = source;
  event->type = key_down ? kCGEventKeyDown : kCGEventKeyUp;
  event->key_down = key_down;
  event->fields[kCGKeyboardEventKeycode] = key;
  return event;
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units,
                                         std::uint32_t wheel_count, std::int32_t wheel1,
                                         std::int32_t wheel2) {
  if (wheel_count < 1 || wheel_count > 2) {
    return nullptr;
  }
  auto* event = new macsim::cg::event_t{CGPoint{0.0, 0.0}};
  event->source = source;
  event->type = kCGEventScrollWheel;
  event->scroll_unit = units;
  event->wheel1 = wheel1;
  event->wheel2 = wheel_count == 2 ? wheel2 : 0;
  return event;
}

void CGEventSetType(CGEventRef event, CGEventType type) {
  if (event != nullptr) {
    as_event(event)->type = type;
  }
}

CGEventType CGEventGetType(CGEventRef event) {
  return event != nullptr ? as_event(event)->type : kCGEventNull;
}

void CGEventSetLocation(CGEventRef event, CGPoint location) {
  if (event != nullptr) {
    as_event(event)->location = location;
  }
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  if (event != nullptr) {
    as_event(event)->flags = flags;
  }
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
  return event != nullptr ? as_event(event)->flags : 0;
}

void CGEventSetSource(CGEventRef event, CGEventSourceRef source) {
  if (event != nullptr) {
    as_event(event)->source = source;
  }
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, std::int64_t value) {
  if (event != nullptr && field < as_event(event)->fields.size()) {
    as_event(event)->fields[field] = value;
  }
}

std::int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  if (event == nullptr || field >= as_event(event)->fields.size()) {
    return 0;
  }
  return as_event(event)->fields[field];
}

void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount length, const UniChar* string) {
  if (event != nullptr) {
    as_event(event)->unicode.assign(string, string + (string != nullptr ? length : 0));
  }
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  if (event != nullptr) {
    macsim::cg::poster().post(*as_event(event), tap);
  }
}

CGError CGWarpMouseCursorPosition(CGPoint point) {
  macsim::cg::poster().warp(point);
  return kCGErrorSuccess;
}

CGDirectDisplayID CGMainDisplayID() {
  CGDirectDisplayID id = kCGNullDirectDisplay;
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(1, &id, &count) != kCGErrorSuccess || count == 0) {
    return kCGNullDirectDisplay;
  }
  return id;
}
