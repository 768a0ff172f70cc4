#include "toolsbar.h"
#include "toolsbar_quality.h"

#include <array>

namespace Tools {

namespace {

constexpr std::uint64_t k_ConfirmWithinMs = 4000;
constexpr std::uint64_t k_ShortToastMs = 1600;
constexpr std::uint64_t k_AskedToastMs = 1800;
constexpr std::uint64_t k_GaveBackToastMs = 2200;
constexpr std::uint64_t k_LeaveToastMs = 4000;
constexpr std::uint64_t k_QualityToastMs = 1800;
constexpr int k_QualityIcon = 16;

constexpr std::uint8_t k_RightPoint = 0x1;
constexpr std::uint8_t k_RightDraw = 0x2;

std::string hostOf(const Snapshot& snapshot) {
  return snapshot.hostName.empty() ? std::string("the host") : snapshot.hostName;
}

std::string hostsPc(const Snapshot& snapshot) {
  return hostOf(snapshot) + "\u2019s PC";
}

Tile tile(Action action, const char* label, const std::string& keyText, int icon) {
  Tile t;
  t.action = action;
  t.label = label;
  t.keyText = keyText;
  t.icon = icon;
  return t;
}

void finishTooltip(Tile& t) {
  t.tooltip = t.keyText.empty() ? t.label : t.label + " \u00b7 " + t.keyText;
}

// This player's own roster entry has both the pointing and the drawing right.
bool ownsBothRights(const Snapshot& snapshot) {
  const Coach::Person* mine = nullptr;
  for (const Coach::Person& person : snapshot.people) {
    if (person.id == snapshot.myId) {
      mine = &person;
    }
  }
  return mine != nullptr &&
         (mine->rights & (k_RightPoint | k_RightDraw)) == (k_RightPoint | k_RightDraw);
}

} // namespace

const std::array<QualityRow, 3>& qualityRows() {
  static const std::array<QualityRow, 3> rows = {{
      {"Resolution",
       {{{0, "Auto"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}, {-1, "Source"}}},
       5},
      {"Frame rate", {{{0, "Auto"}, {30, "30"}, {60, "60"}, {120, "120"}, {-1, "Source"}}}, 5},
      {"Bandwidth",
       {{{0, "Auto"}, {10000, "10 Mbps"}, {20000, "20 Mbps"}, {40000, "40 Mbps"}, {0, ""}}},
       4},
  }};
  return rows;
}

void Bar::run(Action action, bool posted, std::uint64_t now) {
  if (!running) {
    return;
  }
  if (action != Action::Leave && action != Action::LeaveAndQuit) {
    disarm();
  }
  const Snapshot snap = snapshot();
  std::string reason = missingReason(action, snap);
  if (action == Action::Record && !snap.isOwner) {
    reason = "-";
  }
  if (!reason.empty()) {
    // Clear without marks says nothing: its tile is simply not there.
    if (action != Action::Clear && reason != "-") {
      noteOnce(action, reason, now);
    }
    return;
  }

  switch (action) {
  case Action::Point:
  case Action::Draw: {
    const Coach::Tool wanted = action == Action::Point ? Coach::Tool::Point : Coach::Tool::Draw;
    if (!(action == Action::Point ? snap.canPoint : snap.canDraw)) {
      run(Action::AskToDraw, posted, now);
      return;
    }
    setOpen(true, now);
    const Coach::Tool next = snap.tool == wanted ? Coach::Tool::Off : wanted;
    if (host.setTool) {
      host.setTool(next);
    }
    tool = next;
    return;
  }
  case Action::AskToDraw:
    if (!snap.asksDraw && host.askToDraw) {
      host.askToDraw();
    }
    toast(-1, "Asked " + hostOf(snap) + " to let you point and draw", "", now, k_AskedToastMs);
    return;
  case Action::Clear:
    if (host.clearMarks) {
      host.clearMarks();
    }
    toast(-1, "Your marks are cleared", "", now, k_ShortToastMs);
    return;
  case Action::Clip:
    startClip(now);
    return;
  case Action::Mic:
    if (host.perform) {
      host.perform(Action::Mic);
    }
    toast(-1,
          snap.mic == 1 ? std::string("Mic muted") : "Mic on \u00b7 " + hostOf(snap) + " hears you",
          "", now, k_ShortToastMs);
    return;
  case Action::Controller:
  case Action::MouseKeys: {
    std::atomic<bool>& flag = action == Action::Controller ? controllerMine : mouseKeysMine;
    flag.store(!flag.load(std::memory_order_acquire), std::memory_order_release);
    if (host.setControls) {
      host.setControls(controllerMine.load(std::memory_order_acquire),
                       mouseKeysMine.load(std::memory_order_acquire));
    }
    return;
  }
  case Action::Quality:
    setOpen(true, now);
    qualityOpen = !qualityOpen;
    moreOpen = false;
    focus = -1;
    return;
  case Action::Keys:
    moreOpen = false;
    setSheet(!sheetOpen);
    return;
  case Action::Leave:
  case Action::LeaveAndQuit:
    if (armed == action && now < armedAt + k_ConfirmWithinMs) {
      armed = Action::NoAction;
      if (host.perform) {
        host.perform(action);
      }
      return;
    }
    if (action == Action::Leave) {
      setOpen(true, now);
    }
    moreOpen = false;
    arm(action, now);
    return;
  case Action::Close:
    setOpen(false, now);
    return;
  case Action::More:
    setOpen(true, now);
    moreOpen = !moreOpen;
    qualityOpen = false;
    focus = moreOpen && keyboardFocus ? 0 : -1;
    return;
  case Action::GiveBack:
    controllerMine.store(false, std::memory_order_release);
    mouseKeysMine.store(false, std::memory_order_release);
    if (host.setControls) {
      host.setControls(false, false);
    }
    toast(-1, "You gave back control", "", now, k_GaveBackToastMs);
    return;
  case Action::Toggle:
    setOpen(!open, now);
    return;
  case Action::Open:
    setOpen(true, now);
    return;
  case Action::MouseKeysBack:
    if (takesInput()) {
      captureBeforeOpen = false;
      sheetOpen = false;
      setOpen(false, now);
      if (host.setCapture) {
        host.setCapture(true);
      }
      return;
    }
    if (host.perform) {
      host.perform(action);
    }
    return;
  case Action::FitFill:
  case Action::FullScreen:
  case Action::Stats:
  case Action::KeyboardGrab:
  case Action::MouseMode:
  case Action::Cursor:
  case Action::Minimize:
  case Action::TypeClipboard:
  case Action::PointerLock:
    if (host.perform) {
      host.perform(action);
    }
    return;
  case Action::NoAction:
  case Action::Rewind:
  case Action::Record:
  case Action::Sound:
    return;
  }
}

std::string Bar::missingReason(Action action, const Snapshot& snapshot) const {
  const std::string watching =
      "You\u2019re watching \u00b7 only " + hostOf(snapshot) + " can give you control";
  switch (action) {
  case Action::Point:
    return snapshot.available ? std::string() : "Marks are off on " + hostsPc(snapshot);
  case Action::AskToDraw:
    if (!snapshot.available) {
      return "Marks are off on " + hostsPc(snapshot);
    }
    return snapshot.asksDraw ? "Asked " + hostOf(snapshot) + " to let you point and draw"
                             : std::string();
  case Action::Draw:
    if (!snapshot.available) {
      return "Marks are off on " + hostsPc(snapshot);
    }
    return snapshot.sessionDraws ? std::string() : "Drawing is off on " + hostsPc(snapshot);
  case Action::Clear:
    return snapshot.available && snapshot.canPoint && snapshot.hasOwnMarks
               ? std::string()
               : "You have no marks to clear";
  case Action::Clip:
    return snapshot.clips ? std::string() : "Clips are off on " + hostsPc(snapshot);
  case Action::Rewind:
    return "Rewind isn\u2019t in this Player yet";
  case Action::Record:
    return "Record isn\u2019t in this Player yet";
  case Action::Mic:
    switch (snapshot.mic) {
    case 1:
    case 2:
      return std::string();
    case 0:
      return snapshot.isOwner
                 ? "Mic is off \u00b7 \u201cSend my microphone\u201d in Kestrove settings"
                 : "-";
    case 3:
      return hostsPc(snapshot) + " takes no microphone";
    case 4:
      return "No microphone";
    default:
      return "-";
    }
  case Action::Controller:
    return snapshot.controllerRight ? std::string() : watching;
  case Action::MouseKeys:
    return snapshot.mouseKeysRight ? std::string() : watching;
  case Action::GiveBack:
    return snapshot.controllerRight || snapshot.mouseKeysRight ? std::string() : watching;
  case Action::FitFill:
    return snapshot.viewModes ? std::string()
                              : "Fit and Fill need Kestrove on " + hostsPc(snapshot);
  case Action::Sound:
    return snapshot.volume >= 0.0 ? std::string() : "-";
  default:
    return std::string();
  }
}

std::vector<std::string> Bar::missingLines(const Snapshot& snapshot) const {
  std::vector<Action> asked = {Action::GiveBack, Action::AskToDraw, Action::Clip, Action::Rewind};
  if (snapshot.isOwner) {
    asked.push_back(Action::Record);
  }
  asked.push_back(Action::Mic);
  std::vector<std::string> lines;
  for (Action action : asked) {
    std::string reason = missingReason(action, snapshot);
    if (!reason.empty() && reason != "-") {
      lines.push_back(std::move(reason));
    }
  }
  return lines;
}

std::vector<Tile> Bar::buildTools(const Snapshot& snapshot) const {
  std::vector<Tile> bar;
  std::vector<Tile> overflow;
  if (snapshot.available) {
    if (snapshot.canPoint) {
      bar.push_back(tile(Action::Point, "Point", "P", 0));
      bar.back().on = snapshot.tool == Coach::Tool::Point;
    }
    if (snapshot.canDraw) {
      bar.push_back(tile(Action::Draw, "Draw", "D", 1));
      bar.back().on = snapshot.tool == Coach::Tool::Draw;
    }
    if (!ownsBothRights(snapshot) && !snapshot.asksDraw) {
      bar.push_back(tile(Action::AskToDraw, "Ask to draw", "", 1));
    }
    if (missingReason(Action::Clear, snapshot).empty()) {
      bar.push_back(
          tile(Action::Clear, "Clear", platform == Platform::Mac ? "\u232b" : "Backspace", 2));
    }
  }
  if (snapshot.clips) {
    bar.push_back(tile(Action::Clip, "Clip", "C", 6));
  }
  if (snapshot.mic == 1 || snapshot.mic == 2) {
    bar.push_back(tile(Action::Mic, "Mic", "M", snapshot.mic == 2 ? 10 : 9));
    bar.back().crossed = snapshot.mic == 2;
  }
  Tile full = tile(Action::FullScreen, "Full screen", "F", snapshot.fullScreen ? 14 : 13);
  full.on = snapshot.fullScreen;
  if (bar.size() <= 3) {
    bar.push_back(full);
  } else {
    overflow.push_back(full);
  }
  // The bar keeps four of these, the microphone among them; the rest go to the More panel
  // after Full screen, in their order.
  while (bar.size() >= 5) {
    auto moved = bar.end() - 1;
    if (moved->action == Action::Mic) {
      --moved;
    }
    overflow.insert(overflow.empty() ? overflow.begin() : overflow.begin() + 1, *moved);
    bar.erase(moved);
  }

  std::vector<Tile> more = overflow;
  if (snapshot.viewModes) {
    Tile t = tile(Action::FitFill, "Fit or Fill", "V", snapshot.fill ? 12 : 11);
    t.section = 1;
    t.value = snapshot.fill ? "Fill" : "Fit";
    more.push_back(t);
  }
  {
    Tile t = tile(Action::Stats, "Stats", "S", 15);
    t.section = 1;
    t.value = snapshot.stats ? "On" : "Off";
    more.push_back(t);
  }
  {
    Tile t = tile(Action::Quality, "Quality", "", 16);
    t.section = 1;
    t.value = snapshot.height > 0   ? std::to_string(snapshot.height) + "p"
              : snapshot.height < 0 ? "Source"
                                    : "Auto";
    more.push_back(t);
  }
  if (snapshot.volume >= 0.0) {
    Tile t = tile(Action::Sound, "Sound", "", snapshot.volume <= 0.0 ? 25 : 24);
    t.section = 1;
    more.push_back(t);
  }
  if (snapshot.controllerRight || snapshot.mouseKeysRight) {
    const bool controller = controllerMine.load(std::memory_order_acquire);
    const bool mouseKeys = mouseKeysMine.load(std::memory_order_acquire);
    if (snapshot.controllerRight) {
      Tile t = tile(Action::Controller, "Controller", "", 21);
      t.section = 2;
      t.toggle = true;
      t.on = controller;
      more.push_back(t);
    }
    if (snapshot.mouseKeysRight) {
      Tile t = tile(Action::MouseKeys, "Mouse & keys", "", 17);
      t.section = 2;
      t.toggle = true;
      t.on = mouseKeys;
      more.push_back(t);
    }
    if (controller || mouseKeys) {
      Tile t = tile(Action::GiveBack, "Give back control", "", 26);
      t.section = 2;
      more.push_back(t);
    }
  }
  {
    Tile t = tile(Action::Keys, "Keys", "?", 17);
    t.section = 3;
    more.push_back(t);
  }

  Tile moreTile = tile(Action::More, "More", "", 23);
  moreTile.on = moreOpen;
  bar.push_back(moreTile);
  bar.push_back(tile(Action::Leave, armed == Action::Leave ? "Leave?" : "Leave", "Q", 18));

  for (Tile& t : bar) {
    finishTooltip(t);
  }
  // The armed label asks; the tooltip still names the action.
  bar.back().tooltip = "Leave \u00b7 Q";
  for (Tile& t : more) {
    t.inMore = true;
    finishTooltip(t);
    bar.push_back(t);
  }
  return bar;
}

std::vector<Tile> Bar::tools() const {
  return buildTools(snapshot());
}

void Bar::setOpen(bool value, std::uint64_t now) {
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

void Bar::inputTaken(bool wasTaking) {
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

void Bar::setSheet(bool show) {
  if (sheetOpen == show) {
    return;
  }
  const bool wasTaking = takesInput();
  sheetOpen = show;
  sheetMoreKeys = false;
  focus = !show && open && keyboardFocus ? 0 : -1;
  inputTaken(wasTaking);
}

void Bar::arm(Action action, std::uint64_t now) {
  armed = action;
  armedAt = now;
  if (clipKept || clipReady(clipPhase)) {
    toast(-1, "Leave drops your unsaved clip", "", now, k_LeaveToastMs);
  } else if (action == Action::LeaveAndQuit) {
    toast(-1, "Press " + chordText('e') + " again to leave and close the game", "", now,
          k_LeaveToastMs);
  }
}

void Bar::disarm() {
  if (armed == Action::NoAction) {
    return;
  }
  armed = Action::NoAction;
  toastIcon = -1;
  toastText.clear();
  toastDetail.clear();
}

void Bar::pickQuality(int row, int index, std::uint64_t now) {
  const auto& rows = qualityRows();
  if (row < 0 || row >= static_cast<int>(rows.size()) || index < 0 || index >= rows[row].count) {
    return;
  }
  const Snapshot snap = snapshot();
  int height = snap.height;
  int fps = snap.fps;
  int kbps = snap.bandwidthKbps;
  const QualityChoice& option = rows[row].choices[index];
  (row == 0 ? height : row == 1 ? fps : kbps) = option.value;
  if (host.setQuality) {
    host.setQuality(height, fps, kbps);
  }
  toast(k_QualityIcon, std::string(rows[row].title) + ": " + option.label,
        row == 0 ? "reconnecting at the new size" : "asked the host", now, k_QualityToastMs);
}

} // namespace Tools
