#pragma once
// The in-stream tools bar: one process-wide bar over the stream window that the user opens
// with a chord or the gamepad, and through which the stream's tools run (own controls, clips,
// view, leaving). It knows nothing of the session: a `Tools::Host` of callbacks answers its
// questions and carries out what it asks.
//
// The bar's drawing and its own key, pointer and pad handling come with the tools work; this
// bar keeps its state, applies the actions it owns, runs the rest through the host and takes
// no input but its chords.

#include "coachclient.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Tools {

// What the bar can be asked to do.
enum Action : int {
  ActionNone = 0,
  ActionRecord = 5,
  ActionMicrophone = 8,
  ActionController = 9,
  ActionMouseAndKeys = 10,
  ActionFitFill = 11,
  ActionFullScreen = 12,
  ActionStatistics = 13,
  ActionLeave = 16,
  ActionClose = 17,
  ActionGiveBackControl = 20,
  ActionToggle = 21,
  ActionOpen = 22,
  ActionMouseAndKeysBack = 23,
  ActionLeaveAndCloseGame = 24,
  ActionKeyboardToGame = 25,
  ActionMouseMode = 26,
  ActionCursor = 27,
  ActionMinimise = 28,
  ActionTypeClipboard = 29,
  ActionKeepPointer = 30,
};

// Where a clip is, as the launcher reports it for the clip card.
enum class ClipPhase : int {
  None = 0,
  Asking = 1,
  Preparing = 2,
  Ready = 3,
  Saved = 5,
  NotSaved = 6,
  Refused = 7,
  NoAnswer = 8,
  ClipsOff = 9,
  Failed = 10,
  RewindCleared = 11,
  InEditor = 13,
  EditorAfterFullScreen = 14,
};

// The facts the bar shows, gathered by the host.
struct Snapshot {
  bool withoutHost = true; // made by the bar itself, no host answered
  Coach::Status coach;
  bool localEntry = false;
  std::string hostName;
  bool fullScreen = false;
  bool statisticsShown = false;
  bool captureActive = false;
  double volume = -1.0;
  // The launcher's facts.
  std::uint8_t micState = 0; // 0 none, 1 live, 2 muted, 3 refused, 4 unavailable
  bool viewFill = false;
  bool hostHasExtensions = false;
  int heightChoice = 0;
  int fpsChoice = 0;
  int bitrateChoice = 0;
  std::string streamLine;
  bool clipsPossible = false;
  bool clipsNeedConsent = false;
  bool myControllerGranted = false;
  bool myMouseKeysGranted = false;
  bool clipEditing = false;
};

// The session's callbacks.
struct Host {
  std::function<Snapshot()> snapshot;
  std::function<void(Coach::Tool)> setCoachTool;
  std::function<void()> clearMyMarks;
  std::function<void()> requestDraw;
  std::function<void(Action)> perform;
  std::function<void(bool)> setCapture;
  std::function<void(int, int, int)> setQuality;
  std::function<bool()> requestClip;
  std::function<void()> cancelClip;
  std::function<void()> saveClip;
  std::function<void()> editClip;
  std::function<void(double)> setVolume;
  std::function<void(bool controllers, bool keyboardAndMouse)> setMyInputs;
  std::function<bool()> hintSeen;
  std::function<void()> markHintSeen;
};

// The action bound to Ctrl+Alt+Shift and a tools key code (127 counts as 8), or 0.
int chordAction(int key);

class Bar {
public:
  static Bar& instance();

  void start(Host host, int platform, std::uint64_t nowMs);
  void stop();

  // Safe from any thread: applied on the stream's thread at the bar's next update.
  void postAction(Action action);
  void postCardButton(const std::string& label);
  void postClip(ClipPhase phase, unsigned value, const std::string& text);

  // Applies what other threads posted; the stream's thread, from the coach view's redraw.
  void update(std::uint64_t nowMs);

  bool key(int key, bool chord, bool plain, bool shift, std::uint64_t nowMs);
  void padChord(std::uint64_t nowMs);
  bool pad(int value, std::uint64_t nowMs);
  bool pointerDown(double x, double y, std::uint64_t nowMs);
  bool pointerUp(double x, double y, std::uint64_t nowMs);
  bool pointerMove(double x, double y, std::uint64_t nowMs);
  void pointerLeave(std::uint64_t nowMs);
  // Whether the bar needs a redraw since the last call.
  bool takeDirty();

  bool running() const { return m_Running.load(); }
  bool open() const { return m_Open.load(); }
  bool sheetShown() const { return m_SheetShown.load(); }
  bool hintShown() const { return m_HintShown.load(); }
  int platform() const { return m_Platform; }
  // The last clip report: phase, number and text.
  ClipPhase clipPhase() const;
  unsigned clipValue() const;
  std::string clipText() const;
  // The host's facts, or a default snapshot without a host.
  Snapshot snapshot() const;

  // The user's own controller and keyboard-and-mouse switches: on, their input goes to the game.
  std::atomic<bool> myController{true};
  std::atomic<bool> myMouseAndKeys{true};

private:
  Bar() = default;
  void apply(Action action);
  void setOpen(bool open);
  void setMyInputs(bool controllers, bool keyboardAndMouse);

  std::atomic<bool> m_Running{false};
  std::atomic<bool> m_Open{false};
  std::atomic<bool> m_SheetShown{false};
  std::atomic<bool> m_HintShown{false};
  std::atomic<bool> m_Dirty{false};
  int m_Platform = 0;
  std::uint64_t m_StartMs = 0;
  Host m_Host;

  mutable std::mutex m_PostLock;
  std::deque<Action> m_PostedActions;
  std::deque<std::string> m_PostedButtons;
  ClipPhase m_ClipPhase = ClipPhase::None;
  unsigned m_ClipValue = 0;
  std::string m_ClipText;
};

} // namespace Tools
