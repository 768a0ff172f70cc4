#include "toolsbar.h"

#include <utility>

namespace Tools {

namespace {

constexpr std::uint64_t k_ArmedMs = 4000;
constexpr std::uint64_t k_ClipsOffToastMs = 2600;
constexpr std::uint64_t k_NoteOnceMs = 2200;
constexpr std::uint64_t k_PlayingNoteMs = 5000;
constexpr std::uint64_t k_YoursAgainNoteMs = 1800;
constexpr std::uint64_t k_ReadyCardMs = 12000;
constexpr std::uint64_t k_FinishedCardMs = 6000;

// Which card buttons a phase accepts from the post queue.
bool buttonFits(ClipPhase phase, const std::string& name) {
  if (clipReady(phase)) {
    return name == "Save" || name == "Discard" || name == "Edit";
  }
  if (phase == ClipPhase::Asking || phase == ClipPhase::Preparing) {
    return name == "Cancel";
  }
  return false;
}

} // namespace

bool clipInProgress(ClipPhase phase) {
  return phase == ClipPhase::Asking || phase == ClipPhase::Preparing ||
         phase == ClipPhase::Saving || phase == ClipPhase::Opening;
}

bool clipReady(ClipPhase phase) {
  return phase == ClipPhase::Ready || phase == ClipPhase::SaveFailed;
}

bool clipFinished(ClipPhase phase) {
  return phase != ClipPhase::Idle && !clipInProgress(phase) && !clipReady(phase);
}

Bar& Bar::instance() {
  static Bar bar;
  return bar;
}

void Bar::start(Host callbacks, Platform on, std::uint64_t now) {
  // Actions posted since the last stream ended belong to this one: a command that came
  // between the connection and the stream window runs rather than being dropped.
  std::vector<std::uint8_t> early;
  {
    std::lock_guard<std::mutex> lock(postLock);
    early.swap(postedActions);
  }
  stop();
  {
    std::lock_guard<std::mutex> lock(postLock);
    postedActions = std::move(early);
  }
  host = std::move(callbacks);
  platform = on;
  sheetTab = platform == Platform::Mac;
  running = true;
  lastActivity = now;
  showHint = host.hintSeen ? !host.hintSeen() : true;
}

void Bar::stop() {
  running = false;
  host = Host();
  showHint = false;
  captureBeforeOpen = false;
  captureKnown = false;
  open = false;
  sheetOpen = false;
  sheetMoreKeys = false;
  qualityOpen = false;
  moreOpen = false;
  showLabels = false;
  notedActions = 0;
  barActions.clear();
  flashes.clear();
  tool = Coach::Tool::Off;
  armed = Action::NoAction;
  focus = -1;
  keyboardFocus = false;
  hover = -1;
  pressed = -1;
  toastIcon = -1;
  toastText.clear();
  toastDetail.clear();
  toastUntil = 0;
  noteText.clear();
  noteChord = false;
  noteUntil = 0;
  clearCard();
  controllerMine.store(true, std::memory_order_release);
  mouseKeysMine.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(postLock);
    postedClip = false;
    postedActions.clear();
    postedButtons.clear();
  }
  targets.clear();
  tiles.clear();
  tileRects.clear();
}

void Bar::resetForTest() {
  stop();
  everOpened = false;
  platform = Platform::Mac;
  sheetTab = true;
}

Snapshot Bar::snapshot() const {
  return host.snapshot ? host.snapshot() : Snapshot();
}

std::string Bar::hostName() const {
  if (!host.snapshot) {
    return "the host";
  }
  std::string name = host.snapshot().hostName;
  return name.empty() ? std::string("the host") : name;
}

void Bar::postAction(Action action) {
  std::lock_guard<std::mutex> lock(postLock);
  postedActions.push_back(static_cast<std::uint8_t>(action));
}

void Bar::postClip(ClipPhase phase, std::uint32_t durationMs, const std::string& text) {
  std::lock_guard<std::mutex> lock(postLock);
  postedPhase = phase;
  postedDurationMs = durationMs;
  postedText = text;
  postedClip = true;
}

void Bar::postCardButton(const std::string& name) {
  std::lock_guard<std::mutex> lock(postLock);
  postedButtons.push_back(name);
}

void Bar::applyPosted(std::uint64_t now) {
  std::vector<std::uint8_t> actions;
  std::vector<std::string> buttons;
  bool clip = false;
  ClipPhase phase = ClipPhase::Idle;
  std::uint32_t durationMs = 0;
  std::string text;
  {
    // Moved out under the lock and run after it, so a callback may post again.
    std::lock_guard<std::mutex> lock(postLock);
    actions.swap(postedActions);
    buttons.swap(postedButtons);
    clip = postedClip;
    postedClip = false;
    phase = postedPhase;
    durationMs = postedDurationMs;
    text = postedText;
  }
  for (std::uint8_t action : actions) {
    run(static_cast<Action>(action), true, now);
  }
  // The card follows only a request made on this bar.
  if (clip && clipPhase != ClipPhase::Idle) {
    if (phase == ClipPhase::ClipsOff) {
      clearCard();
      toast(-1, "Clips are off on " + hostName() + "\u2019s PC", "", now, k_ClipsOffToastMs);
    } else {
      clipPhase = phase;
      if (durationMs != 0) {
        clipDurationMs = durationMs;
      }
      clipText = text;
      cardShown = true;
      clipKept = false;
      cardAt = now;
    }
  }
  for (const std::string& name : buttons) {
    if (buttonFits(clipPhase, name)) {
      cardAction(name, now);
    }
  }
}

void Bar::sync(const Snapshot& snapshot, std::uint64_t now) {
  applyPosted(now);

  if (!captureKnown) {
    captureKnown = true;
    lastCapture = snapshot.capture;
  } else if (snapshot.capture != lastCapture) {
    lastCapture = snapshot.capture;
    if (snapshot.capture) {
      // The game has mouse and keys now: the bar steps out of the way.
      if (takesInput()) {
        qualityOpen = false;
        moreOpen = false;
        open = false;
        sheetOpen = false;
        disarm();
        if (snapshot.tool != Coach::Tool::Off && host.setTool) {
          host.setTool(Coach::Tool::Off);
        }
      }
      captureBeforeOpen = false;
      note("Playing \u00b7 keys go to the game", true, now, k_PlayingNoteMs);
    } else {
      note("Mouse and keys are yours again", false, now, k_YoursAgainNoteMs);
    }
  }

  // A marks tool switched on elsewhere brings the bar up.
  if (snapshot.tool != Coach::Tool::Off && tool == Coach::Tool::Off && !open) {
    setOpen(true, now);
  }
  tool = snapshot.tool;

  if (armed != Action::NoAction && now >= armedAt + k_ArmedMs) {
    disarm();
  }
  if (toastUntil != 0 && now >= toastUntil) {
    toastIcon = -1;
    toastText.clear();
    toastDetail.clear();
  }
  if (noteUntil != 0 && now >= noteUntil) {
    noteText.clear();
    noteChord = false;
    noteUntil = 0;
  }
  if (cardShown && !cardHovered) {
    if ((clipReady(clipPhase) && now >= cardAt + k_ReadyCardMs) ||
        (clipFinished(clipPhase) && now >= cardAt + k_FinishedCardMs)) {
      closeCard(now);
    }
  }
}

void Bar::toast(int icon, const std::string& text, const std::string& detail, std::uint64_t now,
                std::uint64_t durationMs) {
  toastIcon = icon;
  toastText = text;
  toastDetail = detail;
  toastUntil = now + durationMs;
}

void Bar::note(const std::string& text, bool chord, std::uint64_t now, std::uint64_t durationMs) {
  noteText = text;
  noteChord = chord;
  noteUntil = now + durationMs;
}

void Bar::noteOnce(Action action, const std::string& text, std::uint64_t now) {
  const auto number = static_cast<std::uint32_t>(action);
  if (number >= 32) {
    return; // not an action: there is nothing to explain
  }
  const std::uint32_t bit = 1u << number;
  if ((notedActions & bit) != 0) {
    return;
  }
  notedActions |= bit;
  toast(-1, text, "", now, k_NoteOnceMs);
}

bool Bar::takeDirty() {
  const bool was = dirty;
  dirty = false;
  return was;
}

bool Bar::takesInput() const {
  return open || sheetOpen;
}

} // namespace Tools
