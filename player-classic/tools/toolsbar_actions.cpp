#include "toolsbar.h"

namespace Tools {

void Bar::run(Action action, bool, std::uint64_t now)
{
  if (!running) {
    return;
  }
  switch (action) {
  case Action::Open: setOpen(true, now); return;
  case Action::Close: setOpen(false, now); return;
  case Action::Toggle: setOpen(!open, now); return;
  case Action::Clip: startClip(now); return;
  default:
    if (host.perform) {
      host.perform(action);
    }
    return;
  }
}

std::string Bar::missingReason(Action, const Snapshot&) const
{
  return std::string();
}

std::vector<std::string> Bar::missingLines(const Snapshot&) const
{
  return {};
}

std::vector<Tile> Bar::buildTools(const Snapshot&) const
{
  return {};
}

std::vector<Tile> Bar::tools() const
{
  return buildTools(snapshot());
}

void Bar::setOpen(bool value, std::uint64_t now)
{
  if (open == value) {
    return;
  }
  const bool wasTaking = takesInput();
  open = value;
  if (open) {
    openedAt = now;
    keyboardFocus = false;
    focus = 0;
    showLabels = !everOpened;
    everOpened = true;
    barActions.clear();
    flashes.clear();
  } else {
    disarm();
    qualityOpen = false;
    moreOpen = false;
    focus = -1;
    // Closing the bar always ends pointing and drawing.
    if (snapshot().tool != Coach::Tool::Off && host.setTool) {
      host.setTool(Coach::Tool::Off);
    }
    tool = Coach::Tool::Off;
    lastActivity = now;
  }
  inputTaken(wasTaking);
}

void Bar::inputTaken(bool wasTaking)
{
  const bool taking = takesInput();
  if (taking == wasTaking) {
    return;
  }
  if (taking) {
    // Mouse and keys come to the bar, and go back to the game only if they were there.
    captureBeforeOpen = snapshot().capture;
    if (captureBeforeOpen && host.setCapture) {
      host.setCapture(false);
    }
    showHint = false;
    if (host.markHintSeen) {
      host.markHintSeen();
    }
  } else {
    if (captureBeforeOpen && host.setCapture) {
      host.setCapture(true);
    }
    captureBeforeOpen = false;
  }
}

void Bar::setSheet(bool show)
{
  if (sheetOpen == show) {
    return;
  }
  const bool wasTaking = takesInput();
  sheetOpen = show;
  sheetMoreKeys = false;
  focus = !show && open && keyboardFocus ? 0 : -1;
  inputTaken(wasTaking);
}

void Bar::arm(Action action, std::uint64_t now)
{
  armed = action;
  armedAt = now;
}

void Bar::disarm()
{
  if (armed == Action::NoAction) {
    return;
  }
  armed = Action::NoAction;
  toastIcon = -1;
  toastText.clear();
  toastDetail.clear();
}

void Bar::pickQuality(int, int, std::uint64_t) {}

} // namespace Tools
