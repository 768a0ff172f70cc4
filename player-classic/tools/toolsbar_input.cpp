#include "toolsbar.h"

#include <algorithm>
#include <cmath>

namespace Tools {

namespace {

// Target kinds the layout writes.
constexpr std::uint8_t k_Surface = 0;
constexpr std::uint8_t k_Handle = 1;
constexpr std::uint8_t k_Tile = 2;
constexpr std::uint8_t k_HintButton = 3;
constexpr std::uint8_t k_SheetClose = 4;
constexpr std::uint8_t k_SheetTabMac = 5;
constexpr std::uint8_t k_SheetTabPc = 6;
constexpr std::uint8_t k_SheetMoreKeys = 7;
constexpr std::uint8_t k_QualityOption = 8;
constexpr std::uint8_t k_CardButton = 9;
constexpr std::uint8_t k_CardClose = 10;
constexpr std::uint8_t k_Review = 11;
constexpr std::uint8_t k_SoundSlider = 12;

// The handle fades this long after the last pointer movement.
constexpr std::uint64_t k_HandleFadeMs = 3000;
constexpr std::uint64_t k_DisabledTooltipMs = 2600;

bool contains(const Bar::Target& target, double x, double y) {
  return x >= target.x && y >= target.y && x < target.x + target.w && y < target.y + target.h;
}

bool sameTarget(const Bar::Target& a, const Bar::Target& b) {
  return a.kind == b.kind && a.action == b.action && a.key == b.key;
}

bool onCard(const Bar::Target& target) {
  return target.kind == k_CardButton || target.kind == k_CardClose ||
         (target.kind == k_Surface && target.key == "card");
}

// The index of the topmost target holding the point, or -1.
int hitIndex(const std::vector<Bar::Target>& targets, double x, double y) {
  for (size_t i = targets.size(); i > 0; i--) {
    if (contains(targets[i - 1], x, y)) {
      return static_cast<int>(i - 1);
    }
  }
  return -1;
}

} // namespace

Action chordAction(int key) {
  switch (key) {
  case 'p':
    return Action::Point;
  case 'd':
    return Action::Draw;
  case KeyBackspace:
  case KeyDelete:
    return Action::Clear;
  case 'c':
    return Action::Clip;
  case 'b':
    return Action::Rewind;
  case 'r':
    return Action::Record;
  case 't':
    return Action::Toggle;
  case 'm':
    return Action::Mic;
  case 'v':
    return Action::FitFill;
  case 'f':
    return Action::FullScreen;
  case 's':
    return Action::Stats;
  case KeySlash:
    return Action::Keys;
  case 'q':
    return Action::Leave;
  case 'z':
    return Action::MouseKeysBack;
  case 'e':
    return Action::LeaveAndQuit;
  case 'k':
    return Action::KeyboardGrab;
  case 'a':
    return Action::MouseMode;
  case 'n':
    return Action::Cursor;
  case 'h':
    return Action::Minimize;
  case 'i':
    return Action::TypeClipboard;
  case 'l':
    return Action::PointerLock;
  default:
    return Action::NoAction;
  }
}

int chordKey(Action action) {
  switch (action) {
  case Action::Point:
    return 'p';
  case Action::Draw:
    return 'd';
  case Action::Clear:
    return KeyBackspace;
  case Action::Clip:
    return 'c';
  case Action::Rewind:
    return 'b';
  case Action::Record:
    return 'r';
  case Action::Toggle:
    return 't';
  case Action::Mic:
    return 'm';
  case Action::FitFill:
    return 'v';
  case Action::FullScreen:
    return 'f';
  case Action::Stats:
    return 's';
  case Action::Keys:
    return KeySlash;
  case Action::Leave:
    return 'q';
  case Action::MouseKeysBack:
    return 'z';
  case Action::LeaveAndQuit:
    return 'e';
  case Action::KeyboardGrab:
    return 'k';
  case Action::MouseMode:
    return 'a';
  case Action::Cursor:
    return 'n';
  case Action::Minimize:
    return 'h';
  case Action::TypeClipboard:
    return 'i';
  case Action::PointerLock:
    return 'l';
  default:
    return 0;
  }
}

Action letterAction(int key, bool shift) {
  if (shift) {
    // Shift and "/" is "?", the keys help.
    return key == KeySlash ? Action::Keys : Action::NoAction;
  }
  // The one-letter keys are the chords' own keys, for the tools that act at once.
  switch (key) {
  case 'p':
  case 'd':
  case KeyBackspace:
  case KeyDelete:
  case 'c':
  case 'b':
  case 'r':
  case 'm':
  case 'v':
  case 'f':
  case 's':
    return chordAction(key);
  default:
    return Action::NoAction;
  }
}

bool Bar::key(int key, bool chord, bool plain, bool shift, std::uint64_t now) {
  if (!running) {
    return false;
  }
  applyPosted(now);
  if (key >= 'A' && key <= 'Z') {
    key += 'a' - 'A';
  }

  if (chord) {
    const Action action = chordAction(key);
    if (action != Action::NoAction) {
      run(action, true, now);
      return true;
    }
    // An unknown chord belongs to the game unless the bar has the keys.
    return takesInput();
  }
  if (!takesInput()) {
    return false;
  }
  if (!plain) {
    return true;
  }

  const bool forward = key == KeyRight || key == KeyDown || (key == KeyTab && !shift);
  const bool backward = key == KeyLeft || key == KeyUp || (key == KeyTab && shift);
  const bool press = key == KeySpace || key == KeyReturn;

  if (sheetOpen) {
    if (forward) {
      moveFocus(1, false, now);
    } else if (backward) {
      moveFocus(-1, false, now);
    } else if (press) {
      pressFocus(now);
    } else if (key == KeyEscape || key == KeySlash) {
      hideSheet();
    }
    return true;
  }

  if (key == KeyEscape) {
    // The nearest thing first: an armed leave, then a panel, then the bar.
    if (armed != Action::NoAction) {
      disarm();
    } else if (qualityOpen || moreOpen) {
      qualityOpen = false;
      moreOpen = false;
      focus = 0;
    } else {
      setOpen(false, now);
    }
    return true;
  }

  if ((key == KeyLeft || key == KeyRight) && moreOpen && keyboardFocus) {
    const std::vector<Target> list = focusables();
    if (focus >= 0 && focus < static_cast<int>(list.size()) && list[focus].kind == k_SoundSlider) {
      nudgeSound(key == KeyLeft ? -0.1 : 0.1);
      return true;
    }
  }

  if (forward) {
    moveFocus(1, false, now);
  } else if (backward) {
    moveFocus(-1, false, now);
  } else if (key == KeyHome) {
    moveFocus(0, true, now);
  } else if (key == KeyEnd) {
    moveFocus(-1, true, now);
  } else if (press) {
    pressFocus(now);
  } else if (key == 'e' && !shift && clipReady(clipPhase) && snapshot().editor) {
    cardAction("Edit", now);
  } else if (const Action action = letterAction(key, shift); action != Action::NoAction) {
    // The focus lands on the key's tile first, so the ring shows where the key went.
    const std::vector<Tile> list = tools();
    auto tile = std::find_if(list.begin(), list.end(),
                             [action](const Tile& t) { return t.action == action; });
    if (tile == list.end() && (action == Action::Point || action == Action::Draw)) {
      tile = std::find_if(list.begin(), list.end(),
                          [](const Tile& t) { return t.action == Action::AskToDraw; });
    }
    if (tile != list.end()) {
      const std::vector<Target> targetsNow = focusables();
      for (size_t i = 0; i < targetsNow.size(); i++) {
        if (targetsNow[i].kind == k_Tile &&
            targetsNow[i].action == static_cast<std::int32_t>(tile->action)) {
          focus = static_cast<std::int32_t>(i);
          break;
        }
      }
    }
    run(action, false, now);
  }
  return true;
}

void Bar::padChord(std::uint64_t now) {
  if (!running) {
    return;
  }
  applyPosted(now);
  if (sheetOpen) {
    hideSheet();
  }
  setOpen(!open, now);
}

bool Bar::pad(Pad input, std::uint64_t now) {
  if (!running || !takesInput()) {
    return false;
  }
  switch (input) {
  case Pad::Press:
    pressFocus(now);
    break;
  case Pad::Back:
    key(KeyEscape, false, true, false, now);
    break;
  case Pad::Left:
  case Pad::Up:
    moveFocus(-1, false, now);
    break;
  case Pad::Right:
  case Pad::Down:
    moveFocus(1, false, now);
    break;
  }
  return true;
}

bool Bar::pointerMove(double x, double y, std::uint64_t now) {
  if (!running) {
    return false;
  }
  if (draggingSound) {
    setSoundAt(x);
    dirty = true;
  }
  if (x != pointerX || y != pointerY) {
    // A faded handle comes back with the pointer.
    if (now >= lastActivity + k_HandleFadeMs) {
      dirty = true;
    }
    lastActivity = now;
  }
  pointerX = x;
  pointerY = y;

  const int under = hitIndex(targets, x, y);
  if (under != hover) {
    dirty = true;
  }
  hover = under;
  if (under >= 0 && onCard(targets[under])) {
    cardHovered = true;
    return true;
  }
  if (cardHovered) {
    // The card's own timeout counts again from when the pointer left it.
    cardAt = now;
  }
  cardHovered = false;
  return under >= 0 || sheetOpen;
}

bool Bar::pointerDown(double x, double y, std::uint64_t now) {
  if (!running) {
    return false;
  }
  pointerMove(x, y, now);
  keyboardFocus = false;

  const int under = hitIndex(targets, x, y);
  if (under >= 0) {
    pressed = under;
    if (targets[under].kind == k_SoundSlider) {
      draggingSound = true;
      setSoundAt(x);
    }
    return true;
  }
  pressed = -1;
  if (sheetOpen) {
    hideSheet();
    return true;
  }
  if (qualityOpen || moreOpen) {
    qualityOpen = false;
    moreOpen = false;
    return true;
  }
  if (open && snapshot().tool != Coach::Tool::Off) {
    // The press starts a mark.
    return false;
  }
  if (open) {
    setOpen(false, now);
    return true;
  }
  return false;
}

bool Bar::pointerUp(double x, double y, std::uint64_t now) {
  if (!running) {
    return false;
  }
  const int was = pressed;
  pressed = -1;
  if (draggingSound) {
    draggingSound = false;
    setSoundAt(x);
    return true;
  }
  const int under = hitIndex(targets, x, y);
  if (was >= 0 && was < static_cast<int>(targets.size())) {
    // Only a release over what was pressed activates it.
    if (under >= 0 && sameTarget(targets[was], targets[under])) {
      keyboardFocus = false;
      activate(targets[was], now);
    }
    return true;
  }
  return under >= 0;
}

void Bar::pointerLeave(std::uint64_t now) {
  hover = -1;
  pointerX = -1.0;
  pointerY = -1.0;
  if (cardHovered) {
    cardHovered = false;
    cardAt = now;
  }
}

const Bar::Target* Bar::hit(double x, double y) const {
  const int under = hitIndex(targets, x, y);
  return under >= 0 ? &targets[under] : nullptr;
}

void Bar::setSoundAt(double x) {
  for (const Target& target : targets) {
    if (target.kind == k_SoundSlider && target.w > 0.0 && host.setVolume) {
      host.setVolume(std::clamp((x - target.x) / target.w, 0.0, 1.0));
    }
  }
}

void Bar::nudgeSound(double delta) {
  const double volume = snapshot().volume;
  if (volume < 0.0 || !host.setVolume) {
    return;
  }
  // Steps of a tenth, whatever fraction the slider left.
  host.setVolume(std::clamp(std::round((volume + delta) * 10.0) / 10.0, 0.0, 1.0));
}

std::vector<Bar::Target> Bar::focusables() const {
  std::vector<Target> list;
  for (const Target& target : targets) {
    bool take = false;
    if (sheetOpen) {
      take = target.kind >= k_SheetClose && target.kind <= k_SheetMoreKeys;
    } else if (qualityOpen) {
      take = target.kind == k_QualityOption;
    } else if (moreOpen) {
      take = target.kind == k_SoundSlider || (target.kind == k_Tile && target.key == "more");
    } else {
      take = target.kind == k_Review || (target.kind == k_Tile && target.key != "more");
    }
    if (take) {
      list.push_back(target);
    }
  }
  return list;
}

void Bar::moveFocus(int delta, bool absolute, std::uint64_t) {
  const int n = static_cast<int>(focusables().size());
  if (n == 0) {
    focus = -1;
    return;
  }
  const bool shown = keyboardFocus;
  keyboardFocus = true;
  if (absolute) {
    focus = delta < 0 || delta > n - 1 ? n - 1 : delta;
    return;
  }
  if (focus < 0 || focus >= n) {
    focus = delta < 0 ? n - 1 : 0;
  } else if (shown) {
    focus = ((focus + delta) % n + n) % n;
  }
  // Otherwise the first key only shows the ring where the focus already is.
}

void Bar::pressFocus(std::uint64_t now) {
  const std::vector<Target> list = focusables();
  if (keyboardFocus && focus >= 0 && focus < static_cast<int>(list.size())) {
    activate(list[focus], now);
    return;
  }
  if (list.empty()) {
    focus = -1;
    return;
  }
  keyboardFocus = true;
  focus = 0;
}

void Bar::activate(Target target, std::uint64_t now) {
  switch (target.kind) {
  case k_Handle:
    if (!open) {
      setOpen(true, now);
    }
    return;
  case k_Tile: {
    const auto action = static_cast<Action>(target.action);
    for (const Tile& tile : tiles) {
      if (tile.action == action && !tile.enabled) {
        toast(tile.icon, tile.tooltip, std::string(), now, k_DisabledTooltipMs);
        return;
      }
    }
    run(action, false, now);
    return;
  }
  case k_HintButton:
    showHint = false;
    if (host.markHintSeen) {
      host.markHintSeen();
    }
    return;
  case k_SheetClose:
    if (sheetOpen) {
      hideSheet();
    }
    return;
  case k_SheetTabMac:
    sheetTab = true;
    return;
  case k_SheetTabPc:
    sheetTab = false;
    return;
  case k_SheetMoreKeys:
    sheetMoreKeys = !sheetMoreKeys;
    return;
  case k_QualityOption:
    pickQuality(target.action / 8, target.action % 8, now);
    return;
  case k_CardButton:
    cardAction(target.key, now);
    return;
  case k_CardClose:
    closeCard(now);
    return;
  case k_Review:
    cardShown = true;
    cardAt = now;
    return;
  default:
    return;
  }
}

void Bar::hideSheet() {
  sheetOpen = false;
  sheetMoreKeys = false;
  focus = open && keyboardFocus ? 0 : -1;
  inputTaken(true);
}

namespace {

Ui::Rect rectOf(const Bar::Target& target) {
  return Ui::Rect{target.x, target.y, target.w, target.h};
}

template <typename Match> Ui::Rect firstRect(const std::vector<Bar::Target>& targets, Match match) {
  for (const Bar::Target& target : targets) {
    if (match(target)) {
      return rectOf(target);
    }
  }
  return Ui::Rect{};
}

} // namespace

Ui::Rect Bar::toolRect(Action action) const {
  return firstRect(targets, [action](const Target& t) {
    return t.kind == k_Tile && t.action == static_cast<std::int32_t>(action);
  });
}

Ui::Rect Bar::handleRect() const {
  return firstRect(targets, [](const Target& t) { return t.kind == k_Handle; });
}

Ui::Rect Bar::hintButtonRect() const {
  return firstRect(targets, [](const Target& t) { return t.kind == k_HintButton; });
}

Ui::Rect Bar::cardButtonRect(const std::string& name) const {
  return firstRect(targets, [&name](const Target& t) {
    return (t.kind == k_CardButton && t.key == name) ||
           (t.kind == k_CardClose && name == "close") || (t.kind == k_Review && name == "Review");
  });
}

std::string Bar::keyCap(int key) const {
  if (key == KeyEscape) {
    return "Esc";
  }
  if (key == KeyBackspace) {
    return platform == Platform::Mac ? "⌫" : "Backspace";
  }
  if (key >= 'a' && key <= 'z') {
    return std::string(1, static_cast<char>(key - 'a' + 'A'));
  }
  if (key >= 32 && key < 127) {
    return std::string(1, static_cast<char>(key));
  }
  // Coded keys have no character of their own.
  return std::string();
}

std::vector<std::string> Bar::chordCaps(int key) const {
  if (platform == Platform::Pc) {
    return {"Ctrl", "Alt", "Shift", keyCap(key)};
  }
  return {"⌃", "⌥", "⇧", keyCap(key)};
}

std::string Bar::chordText(int key) const {
  return (platform == Platform::Pc ? "Ctrl+Alt+Shift+" : "⌃⌥⇧") + keyCap(key);
}

} // namespace Tools
