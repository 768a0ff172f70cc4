// The keyboard half of the input handler: keys go to the tool bar first, the rest become the
// host's key codes (virtual keys with the top bit set), and every key held at the host is
// remembered so it can be let go.

#include "streaming/input/input.h"

#include "coachview.h"

#include <protocol/qb_protocol.h>

namespace {

constexpr uint32_t k_ExtendedBit = 1u << 20;
constexpr char k_ModifierExtended = 0x10;

struct HostKey {
  int vk = 0; // 0: the scancode is not sent
  bool extended = false;
  char flags = 0;
};

// SDL scancode to the host's virtual key.
HostKey translate(SDL_Scancode scancode)
{
  const int code = scancode;
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) {
    return {code + 61};
  }
  if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) {
    return {code + 19};
  }
  if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) {
    return {code + 54};
  }
  if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) {
    return {code + 8};
  }
  if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F24) {
    return {code + 20};
  }
  switch (scancode) {
  case SDL_SCANCODE_0: return {0x30};
  case SDL_SCANCODE_RETURN: return {0x0D};
  case SDL_SCANCODE_ESCAPE: return {0x1B};
  case SDL_SCANCODE_BACKSPACE: return {0x08};
  case SDL_SCANCODE_TAB: return {0x09};
  case SDL_SCANCODE_SPACE: return {0x20};
  case SDL_SCANCODE_MINUS: return {0xBD};
  case SDL_SCANCODE_EQUALS: return {0xBB};
  case SDL_SCANCODE_LEFTBRACKET: return {0xDB};
  case SDL_SCANCODE_RIGHTBRACKET: return {0xDD};
  case SDL_SCANCODE_BACKSLASH: return {0xDC};
  case SDL_SCANCODE_SEMICOLON: return {0xBA};
  case SDL_SCANCODE_APOSTROPHE: return {0xDE};
  case SDL_SCANCODE_GRAVE: return {0xC0};
  case SDL_SCANCODE_COMMA: return {0xBC};
  case SDL_SCANCODE_PERIOD: return {0xBE};
  case SDL_SCANCODE_SLASH: return {0xBF};
  case SDL_SCANCODE_CAPSLOCK: return {0x14};
  case SDL_SCANCODE_PRINTSCREEN: return {0x2C, true};
  case SDL_SCANCODE_SCROLLLOCK: return {0x91};
  case SDL_SCANCODE_PAUSE: return {0x13};
  case SDL_SCANCODE_INSERT: return {0x2D, true};
  case SDL_SCANCODE_HOME: return {0x24, true};
  case SDL_SCANCODE_PAGEUP: return {0x21, true};
  case SDL_SCANCODE_DELETE: return {0x2E, true};
  case SDL_SCANCODE_END: return {0x23, true};
  case SDL_SCANCODE_PAGEDOWN: return {0x22, true};
  case SDL_SCANCODE_RIGHT: return {0x27, true};
  case SDL_SCANCODE_LEFT: return {0x25, true};
  case SDL_SCANCODE_DOWN: return {0x28, true};
  case SDL_SCANCODE_UP: return {0x26, true};
  case SDL_SCANCODE_NUMLOCKCLEAR: return {0x90};
  case SDL_SCANCODE_KP_DIVIDE: return {0x6F, true};
  case SDL_SCANCODE_KP_MULTIPLY: return {0x6A};
  case SDL_SCANCODE_KP_MINUS: return {0x6D};
  case SDL_SCANCODE_KP_PLUS: return {0x6B};
  case SDL_SCANCODE_KP_ENTER: return {0x0D, true};
  case SDL_SCANCODE_KP_0: return {0x60};
  case SDL_SCANCODE_KP_PERIOD: return {0x6E};
  case SDL_SCANCODE_NONUSBACKSLASH: return {0xE2};
  case SDL_SCANCODE_APPLICATION: return {0x5D, true};
  case SDL_SCANCODE_EXECUTE: return {0x2B};
  case SDL_SCANCODE_HELP: return {0x2F};
  case SDL_SCANCODE_SELECT: return {0x29};
  case SDL_SCANCODE_KP_COMMA: return {0x6C};
  case SDL_SCANCODE_INTERNATIONAL1: return {0xE2, false, 1};
  case SDL_SCANCODE_INTERNATIONAL3: return {0xDC, false, 1};
  case SDL_SCANCODE_LANG1: return {0x1C};
  case SDL_SCANCODE_LANG2: return {0x1D};
  case SDL_SCANCODE_CLEAR: return {0x0C};
  case SDL_SCANCODE_LCTRL: return {0xA2};
  case SDL_SCANCODE_LSHIFT: return {0xA0};
  case SDL_SCANCODE_LALT: return {0xA4};
  case SDL_SCANCODE_LGUI: return {0x5B, true};
  case SDL_SCANCODE_RCTRL: return {0xA3, true};
  case SDL_SCANCODE_RSHIFT: return {0xA1};
  case SDL_SCANCODE_RALT: return {0xA5, true};
  case SDL_SCANCODE_RGUI: return {0x5C, true};
  case SDL_SCANCODE_AC_SEARCH: return {0xAA, true};
  case SDL_SCANCODE_AC_HOME: return {0xAC, true};
  case SDL_SCANCODE_AC_BACK: return {0xA6, true};
  case SDL_SCANCODE_AC_FORWARD: return {0xA7, true};
  case SDL_SCANCODE_AC_STOP: return {0xA9, true};
  case SDL_SCANCODE_AC_REFRESH: return {0xA8, true};
  case SDL_SCANCODE_AC_BOOKMARKS: return {0xAB, true};
  default: return {};
  }
}

// The tool bar's key code of a key symbol, 0 for keys it does not know.
int toolsKeyFromSymbol(SDL_Keycode sym)
{
  if (sym >= SDLK_a && sym <= SDLK_z) {
    return sym;
  }
  switch (sym) {
  case SDLK_BACKSPACE:
  case SDLK_TAB:
  case SDLK_RETURN:
  case SDLK_ESCAPE:
  case SDLK_SPACE:
  case SDLK_SLASH:
  case SDLK_DELETE:
    return sym;
  case SDLK_KP_ENTER:
    return Tools::KeyReturn;
  case SDLK_LEFT: return Tools::KeyLeft;
  case SDLK_RIGHT: return Tools::KeyRight;
  case SDLK_UP: return Tools::KeyUp;
  case SDLK_DOWN: return Tools::KeyDown;
  case SDLK_HOME: return Tools::KeyHome;
  case SDLK_END: return Tools::KeyEnd;
  default: return 0;
  }
}

// How a key the host holds is remembered: its code, the extended bit and its flags.
uint32_t heldRecord(const HostKey& key)
{
  const auto keyCode = static_cast<uint16_t>(0x8000 | key.vk);
  return keyCode | (key.extended ? k_ExtendedBit : 0u) | (static_cast<uint32_t>(static_cast<uint8_t>(key.flags)) << 24);
}

// The same by the key's position, so chords work on layouts whose letters differ.
int toolsKeyFromScancode(SDL_Scancode scancode)
{
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    return 'a' + (scancode - SDL_SCANCODE_A);
  }
  switch (scancode) {
  case SDL_SCANCODE_DELETE: return Tools::KeyDelete;
  case SDL_SCANCODE_SLASH: return Tools::KeySlash;
  case SDL_SCANCODE_BACKSPACE: return Tools::KeyBackspace;
  default: return 0;
  }
}

} // namespace

void SdlInputHandler::handleKeyEvent(SDL_KeyboardEvent* event)
{
  if (event->repeat != 0) {
    return;
  }
  if (handleToolsKey(event)) {
    return;
  }
  if (!Tools::Bar::instance().mouseKeysMine.load()) {
    return;
  }

  const bool systemKeys = isSystemKeyCaptureActive();
  char modifiers = 0;
  if ((event->keysym.mod & KMOD_SHIFT) != 0) {
    modifiers |= MODIFIER_SHIFT;
  }
  if ((event->keysym.mod & KMOD_CTRL) != 0) {
    modifiers |= MODIFIER_CTRL;
  }
  if ((event->keysym.mod & KMOD_ALT) != 0) {
    modifiers |= MODIFIER_ALT;
  }
  if ((event->keysym.mod & KMOD_GUI) != 0 && systemKeys) {
    modifiers |= MODIFIER_META;
  }

  const SDL_Scancode scancode = event->keysym.scancode;
  if ((scancode == SDL_SCANCODE_LGUI || scancode == SDL_SCANCODE_RGUI) && !systemKeys) {
    return;
  }
  const HostKey key = translate(scancode);
  if (key.vk == 0) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unhandled button event: %d", scancode);
    return;
  }
  if (key.extended) {
    modifiers |= k_ModifierExtended;
  }

  const auto keyCode = static_cast<uint16_t>(0x8000 | key.vk);
  const uint32_t record = heldRecord(key);
  const bool press = event->state == SDL_PRESSED;
  if (press) {
    m_KeysDown.insert(record);
  } else {
    m_KeysDown.erase(record);
  }
  QbSendKeyboardEvent2(static_cast<short>(keyCode), press ? KEY_ACTION_DOWN : KEY_ACTION_UP, modifiers, key.flags);
}

void SdlInputHandler::raiseAllKeys()
{
  if (m_KeysDown.empty()) {
    return;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Raising %d keys", static_cast<int>(m_KeysDown.size()));
  for (uint32_t record : m_KeysDown) {
    QbSendKeyboardEvent2(static_cast<short>(record & 0xFFFF), KEY_ACTION_UP,
                         (record & k_ExtendedBit) != 0 ? k_ModifierExtended : 0, static_cast<char>(record >> 24));
  }
  m_KeysDown.clear();
}

bool SdlInputHandler::handleToolsKey(SDL_KeyboardEvent* event)
{
  Tools::Bar& bar = Tools::Bar::instance();
  if (!bar.running) {
    return false;
  }

  if (event->state != SDL_PRESSED) {
    if (m_ToolsKeys.erase(event->keysym.scancode) != 0) {
      return true;
    }
    // A key the host still holds goes up there: the bar may have begun taking input by the
    // pointer, the pad or a posted action while the key was down, and it must not stick.
    const HostKey key = translate(event->keysym.scancode);
    return bar.takesInput() && (key.vk == 0 || m_KeysDown.count(heldRecord(key)) == 0);
  }

  const Uint16 mod = event->keysym.mod;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  const bool gui = (mod & KMOD_GUI) != 0;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool chord = ctrl && alt && shift && !gui;
  const bool plain = !ctrl && !alt && !gui;

  int code = toolsKeyFromSymbol(event->keysym.sym);
  if (chord && Tools::chordAction(code) == Tools::Action::NoAction) {
    const int physical = toolsKeyFromScancode(event->keysym.scancode);
    if (Tools::chordAction(physical) != Tools::Action::NoAction) {
      code = physical;
    }
  }

  const bool wasShown = bar.takesInput();
  // A leave's confirming press counts from the first press's own time.
  if (!bar.key(code, chord, plain, shift, eventMillis(event->timestamp))) {
    return false;
  }
  m_ToolsKeys.insert(event->keysym.scancode);
  if (!wasShown && bar.takesInput()) {
    raiseAllKeys();
  }
  CoachView::requestUpdate();
  return true;
}
