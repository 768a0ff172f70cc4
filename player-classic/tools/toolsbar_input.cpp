#include "toolsbar.h"

namespace Tools {

Action chordAction(int key)
{
  switch (key) {
  case 'p': return Action::Point;
  case 'd': return Action::Draw;
  case KeyBackspace:
  case KeyDelete: return Action::Clear;
  case 'c': return Action::Clip;
  case 'b': return Action::Rewind;
  case 'r': return Action::Record;
  case 't': return Action::Toggle;
  case 'm': return Action::Mic;
  case 'v': return Action::FitFill;
  case 'f': return Action::FullScreen;
  case 's': return Action::Stats;
  case KeySlash: return Action::Keys;
  case 'q': return Action::Leave;
  case 'z': return Action::MouseKeysBack;
  case 'e': return Action::LeaveAndQuit;
  case 'k': return Action::KeyboardGrab;
  case 'a': return Action::MouseMode;
  case 'n': return Action::Cursor;
  case 'h': return Action::Minimize;
  case 'i': return Action::TypeClipboard;
  case 'l': return Action::PointerLock;
  default: return Action::NoAction;
  }
}

int chordKey(Action)
{
  return 0;
}

Action letterAction(int, bool)
{
  return Action::NoAction;
}

bool Bar::key(int key, bool chord, bool, bool, std::uint64_t now)
{
  if (!running || !chord) {
    return false;
  }
  applyPosted(now);
  const Action action = chordAction(key);
  if (action == Action::NoAction) {
    return false;
  }
  run(action, true, now);
  return true;
}

void Bar::padChord(std::uint64_t now)
{
  if (!running) {
    return;
  }
  applyPosted(now);
  setOpen(!open, now);
}

bool Bar::pad(Pad, std::uint64_t)
{
  return false;
}

bool Bar::pointerMove(double, double, std::uint64_t)
{
  return false;
}

bool Bar::pointerDown(double, double, std::uint64_t)
{
  return false;
}

bool Bar::pointerUp(double, double, std::uint64_t)
{
  return false;
}

void Bar::pointerLeave(std::uint64_t) {}

const Bar::Target* Bar::hit(double, double) const
{
  return nullptr;
}

void Bar::setSoundAt(double) {}

void Bar::nudgeSound(double) {}

std::vector<Bar::Target> Bar::focusables() const
{
  return {};
}

void Bar::moveFocus(int, bool, std::uint64_t) {}

void Bar::pressFocus(std::uint64_t) {}

void Bar::activate(Target, std::uint64_t) {}

void Bar::hideSheet() {}

Ui::Rect Bar::toolRect(Action) const
{
  return {};
}

Ui::Rect Bar::handleRect() const
{
  return {};
}

Ui::Rect Bar::hintButtonRect() const
{
  return {};
}

Ui::Rect Bar::cardButtonRect(const std::string&) const
{
  return {};
}

std::string Bar::keyCap(int) const
{
  return std::string();
}

std::vector<std::string> Bar::chordCaps(int) const
{
  return {};
}

std::string Bar::chordText(int) const
{
  return std::string();
}

} // namespace Tools
