#pragma once
// The in-stream tools bar: one process-wide bar over the stream window that the user opens
// with a chord, a letter key, the gamepad or the pointer, and through which the stream's tools
// run (marks, clips, microphone, view, quality, sound, own controls, keys help, leaving). It
// knows nothing of the session: a `Tools::Host` of callbacks answers its questions and carries
// out what it asks. Every call that depends on time is given the time; the bar reads no clock.
//
// State, posts and the per-frame sync live in toolsbar.cpp, the actions and tiles in
// toolsbar_actions.cpp, the clip card in toolsbar_card.cpp and the key, pad and pointer
// handling in toolsbar_input.cpp. The layout pass that draws the bar (toolsbar_layout*.cpp)
// writes `targets`, `tiles` and the layout-owned members.

#include "coachmodel.h"
#include "ui.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tools {

// What the bar can be asked to do; one byte when queued.
enum class Action : std::int32_t {
  NoAction = 0,
  Point = 1,
  Draw = 2,
  AskToDraw = 3,
  Clear = 4,
  Clip = 5,
  Rewind = 6,
  Record = 7,
  Mic = 8,
  Controller = 9,
  MouseKeys = 10,
  FitFill = 11,
  FullScreen = 12,
  Stats = 13,
  Quality = 14,
  Keys = 15,
  Leave = 16,
  Close = 17,
  More = 18,
  Sound = 19,
  GiveBack = 20,
  Toggle = 21,
  Open = 22,
  MouseKeysBack = 23,
  LeaveAndQuit = 24,
  KeyboardGrab = 25,
  MouseMode = 26,
  Cursor = 27,
  Minimize = 28,
  TypeClipboard = 29,
  PointerLock = 30,
};

// How key caps, chords and the Clear tile's key are written.
enum class Platform : std::int32_t {
  Mac = 0,
  Pc = 1,
};

// Where the user's latest clip request stands.
enum class ClipPhase : std::uint8_t {
  Idle = 0,
  Asking = 1, // the host is asked to allow the clip
  Preparing = 2,
  Ready = 3, // can be saved, discarded or edited
  Saving = 4,
  Saved = 5,
  SaveFailed = 6,
  Denied = 7,
  TimedOut = 8,
  ClipsOff = 9,
  Failed = 10,
  RewindCleared = 11,
  Opening = 12, // handed to the desktop app's editor
  Opened = 13,
  OpensLater = 14, // the editor opens when the player leaves full screen
};

// Asking, Preparing, Saving or Opening.
bool clipInProgress(ClipPhase phase);
// Ready or SaveFailed: the clip can still be saved.
bool clipReady(ClipPhase phase);
// Any other phase above Idle.
bool clipFinished(ClipPhase phase);

// Gamepad input to the bar.
enum class Pad : std::int32_t {
  Press = 0,
  Back = 1,
  Left = 2,
  Right = 3,
  Up = 4,
  Down = 5,
};

// The facts the bar needs from the session, copied by value. The coach facts come first.
struct Snapshot : Coach::Status {
  std::string hostName; // the first host in the roster other than this player; empty: unknown
  bool isOwner = false;
  std::uint8_t mic = 0; // 0 none sent, 1 live, 2 muted, 3 refused by the host, 4 no device
  bool fill = false;
  bool viewModes = true; // the host can switch between Fit and Fill
  bool fullScreen = false;
  bool stats = false;
  bool capture = false;           // mouse and keys go to the game
  std::int32_t height = 0;        // 0 Auto, -1 Source
  std::int32_t fps = 0;           // 0 Auto, -1 Source
  std::int32_t bandwidthKbps = 0; // 0 Auto
  std::string qualityLine;
  bool clips = false;
  bool clipNeedsApproval = false;
  bool controllerRight = true;
  bool mouseKeysRight = true;
  bool editor = false;
  double volume = -1.0; // 0..1, negative without sound to control
};

// The session's callbacks; each may be empty, and the bar then goes on without it.
struct Host {
  std::function<Snapshot()> snapshot;
  std::function<void(Coach::Tool)> setTool;
  std::function<void()> clearMarks;
  std::function<void()> askToDraw;
  std::function<void(Action)> perform;
  std::function<void(bool)> setCapture;
  std::function<void(int height, int fps, int kbps)> setQuality; // 0 Auto, -1 Source
  std::function<bool()> requestClip;
  std::function<void()> cancelClip;
  std::function<void()> saveClip;
  std::function<void()> editClip;
  std::function<void()> discardClip;
  std::function<void(double)> setVolume;
  std::function<void(bool controller, bool mouseKeys)> setControls;
  std::function<bool()> hintSeen;
  std::function<void()> markHintSeen;
};

// One tile of the bar or of the More panel.
struct Tile {
  Action action = Action::NoAction;
  bool enabled = true; // a disabled tile shows its tooltip instead of running
  bool on = false;
  std::int32_t icon = 0;
  bool inMore = false;
  std::int32_t section = 0; // 0 plain, 1 value, 2 own controls, 3 keys help
  bool toggle = false;
  bool crossed = false;
  std::string value;
  std::string label;
  std::string keyText;
  std::string tooltip;
};

// Key codes the input handler passes to `key`: letters as their character (`key` folds upper
// case to lower), "/" as 47, and any other key as 0.
enum KeyCode : int {
  KeyBackspace = 8,
  KeyTab = 9,
  KeyReturn = 13,
  KeyEscape = 27,
  KeySpace = 32,
  KeySlash = 47,
  KeyDelete = 127,
  KeyLeft = 257,
  KeyRight = 258,
  KeyUp = 259,
  KeyDown = 260,
  KeyHome = 261,
  KeyEnd = 262,
};

// The action of Ctrl+Alt+Shift and a key (Delete counts as Backspace), or NoAction.
Action chordAction(int key);
// The key of an action's chord (Backspace for Clear), or 0.
int chordKey(Action action);
// The action of a one-letter key while the bar takes input, or NoAction.
Action letterAction(int key, bool shift);

class Bar {
public:
  // One hit region of the last layout pass.
  struct Target {
    std::uint8_t kind = 0;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    std::int32_t action = 0;
    std::string key;
  };

  // A tile flashing since it first showed in the open bar.
  struct Flash {
    std::uint8_t action = 0;
    std::uint64_t since = 0;
  };

  // A fresh, stopped bar; the player uses only `instance`, tests may make their own.
  Bar() = default;
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;

  // The one process-wide bar, made on first use and kept until the process ends.
  static Bar& instance();

  // State, posts and sync (toolsbar.cpp).
  void start(Host host, Platform platform, std::uint64_t now);
  void stop();
  void resetForTest();
  Snapshot snapshot() const;
  // The snapshot's host name, or "the host".
  std::string hostName() const;
  // Safe from any thread: the window thread applies them at its next drain.
  void postAction(Action action);
  void postClip(ClipPhase phase, std::uint32_t durationMs, const std::string& text);
  void postCardButton(const std::string& name);
  void applyPosted(std::uint64_t now);
  void sync(const Snapshot& snapshot, std::uint64_t now);
  void toast(int icon, const std::string& text, const std::string& detail, std::uint64_t now,
             std::uint64_t durationMs);
  void note(const std::string& text, bool chord, std::uint64_t now, std::uint64_t durationMs);
  void noteOnce(Action action, const std::string& text, std::uint64_t now);
  bool takeDirty();
  // Open or showing the keys sheet.
  bool takesInput() const;

  // Actions and tiles (toolsbar_actions.cpp).
  void run(Action action, bool posted, std::uint64_t now);
  // Empty when available; "-" when unavailable and nothing is said; else the explanation.
  std::string missingReason(Action action, const Snapshot& snapshot) const;
  std::vector<std::string> missingLines(const Snapshot& snapshot) const;
  std::vector<Tile> buildTools(const Snapshot& snapshot) const;
  std::vector<Tile> tools() const;
  void setOpen(bool open, std::uint64_t now);
  void inputTaken(bool wasTaking);
  void setSheet(bool show);
  void arm(Action action, std::uint64_t now);
  void disarm();
  void pickQuality(int row, int index, std::uint64_t now);

  // The clip card (toolsbar_card.cpp).
  void startClip(std::uint64_t now);
  void cardAction(const std::string& name, std::uint64_t now);
  void closeCard(std::uint64_t now);
  void clearCard();

  // Keys, pad and pointer (toolsbar_input.cpp). Each answers whether it took the input.
  bool key(int key, bool chord, bool plain, bool shift, std::uint64_t now);
  void padChord(std::uint64_t now);
  bool pad(Pad input, std::uint64_t now);
  bool pointerMove(double x, double y, std::uint64_t now);
  bool pointerDown(double x, double y, std::uint64_t now);
  bool pointerUp(double x, double y, std::uint64_t now);
  void pointerLeave(std::uint64_t now);
  // The topmost target holding the point, or null.
  const Target* hit(double x, double y) const;
  void setSoundAt(double x);
  void nudgeSound(double delta);
  std::vector<Target> focusables() const;
  void moveFocus(int delta, bool absolute, std::uint64_t now);
  void pressFocus(std::uint64_t now);
  void activate(Target target, std::uint64_t now);
  // Hides the keys sheet as Escape does, giving the focus back to the bar when it is open.
  void hideSheet();
  // All zero when the last layout pass wrote no such target.
  Ui::Rect toolRect(Action action) const;
  Ui::Rect handleRect() const;
  Ui::Rect hintButtonRect() const;
  Ui::Rect cardButtonRect(const std::string& name) const;
  std::string keyCap(int key) const;
  std::vector<std::string> chordCaps(int key) const;
  std::string chordText(int key) const;

  // One layout pass (toolsbar_layout*.cpp): syncs with a fresh snapshot and returns what to
  // draw over `area`, in its units times `scale`, rewriting the targets the input hit-tests.
  // `measure` may be empty; `light` picks the light colours.
  Layout layout(const Ui::Rect& area, double scale, const Ui::Measure& measure, bool light,
                std::uint64_t nowMs);

  bool running = false;
  Host host;
  Platform platform = Platform::Mac;
  bool open = false;
  bool sheetOpen = false;
  bool sheetTab = true;
  bool sheetMoreKeys = false;
  bool qualityOpen = false;
  bool moreOpen = false;
  bool showLabels = false;
  bool everOpened = false;
  std::uint32_t notedActions = 0;       // bit = action number
  std::vector<std::uint8_t> barActions; // every tile of the last pass with the bar open
  std::vector<Flash> flashes;
  bool showHint = false;
  bool captureBeforeOpen = false;
  bool lastCapture = false;
  bool captureKnown = false;
  Coach::Tool tool = Coach::Tool::Off;
  Action armed = Action::NoAction;
  std::uint64_t armedAt = 0;
  std::int32_t focus = -1;
  bool keyboardFocus = false;
  std::int32_t hover = -1;
  std::int32_t pressed = -1;
  bool draggingSound = false;
  double pointerX = -1.0;
  double pointerY = -1.0;
  std::uint64_t lastActivity = 0;
  bool dirty = false;
  std::uint64_t openedAt = 0;
  std::int32_t toastIcon = -1;
  std::string toastText;
  std::string toastDetail;
  std::uint64_t toastUntil = 0;
  std::string noteText;
  bool noteChord = false;
  std::uint64_t noteUntil = 0;
  ClipPhase clipPhase = ClipPhase::Idle;
  std::uint32_t clipDurationMs = 0;
  std::string clipText;
  bool cardShown = false;
  bool clipKept = false;
  bool cardHovered = false;
  std::uint64_t cardAt = 0;
  // Read by the sender of the player's own controls on its own thread.
  std::atomic<bool> controllerMine{true};
  std::atomic<bool> mouseKeysMine{true};
  std::mutex postLock;
  bool postedClip = false;
  ClipPhase postedPhase = ClipPhase::Idle;
  std::uint32_t postedDurationMs = 0;
  std::string postedText;
  std::vector<std::uint8_t> postedActions;
  std::vector<std::string> postedButtons;
  // Written by the layout pass only.
  std::vector<Target> targets;
  std::vector<Tile> tiles;         // the tile list while the bar is open, else empty
  std::vector<Ui::Rect> tileRects; // every bar tile as laid out, scaled
  Ui::Rect area;
  double scale = 1.0;
};

} // namespace Tools
