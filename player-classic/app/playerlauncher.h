#pragma once
// Drives one supervised stream of the `stream` command: the context property "launcher" of the
// player window. It writes "starting", probes the host, runs the sessions and ends the process
// with exactly one final status line ("ended" or "error") and its exit code.

#include "clipproto.h"
#include "nvapp.h"
#include "nvcomputer.h"
#include "playermic.h"
#include "playeroptions.h"
#include "playerstatus.h"
#include "qualityplan.h"
#include "viewcontroller.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QQuickWindow;
class Session;
struct ClipEditorLink;
struct _VIDEO_STATS;
class StreamingPreferences;
union SDL_Event;
struct SDL_Window;
namespace StdinCommand {
struct Line;
}
namespace Tools {
struct Snapshot;
enum class Action : std::int32_t;
}

class PlayerLauncher : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
  // The engine's extensions a host offers: none, the engine without a readable capability
  // list, or the engine with these capability bits.
  enum TallowfenCapsState : int {
    TfCapsNone = 0,
    TfCapsUnknown = 1,
    TfCapsKnown = 2,
  };

  // What one host probe found, carried from the probe thread to the main thread.
  struct ProbeResult {
    int exitCode = 0; // 0 success, else a PlayerStatus exit code
    QString message;
    NvComputer computer;
    NvApp app;
    QSize hostDisplaySize{-1, -1}; // invalid while unknown
    int hostDisplayFps = 0;        // 0 unknown
    QString connectionClass;       // "lan", "vpn" or "internet"
    int tfCapsState = TfCapsNone;
    uint32_t tfCapsBits = 0;
    QualityPlan::HostBudget hostBudget;
    int decoderMaxHeight = 0; // 0 unknown
  };

  // The message of a probe that the host did not let in.
  static const char* const k_NotPairedMessage;

  PlayerLauncher(const PlayerOptions& options, const QSslCertificate& serverCert, StreamingPreferences* prefs,
                 QObject* parent = nullptr);
  ~PlayerLauncher() override;

  QString hostName() const;
  QString statusText() const;
  // Stores a different text and emits statusTextChanged; an equal one changes nothing.
  void setStatusText(const QString& text);

  // Begins the stream with this window, once; writes "starting".
  Q_INVOKABLE void start(QQuickWindow* window);
  // Asks the stream and the program to end in order; safe from any thread, once.
  Q_INVOKABLE void requestQuit();

  // The entry point's call after the Qt event loop returned: the final line if none was written.
  void finishOnApplicationExit();
  // The process's exit status: 1 (internal) until a final line was written.
  int exitCode() const { return m_ExitCode.load(); }

  // Reads the standard-input commands of --control-stdin on a thread of its own, once;
  // endStdinControl (the destructor) ends the reader, also while it waits for input, and waits
  // for it: no more lines are carried out.
  void startStdinControl();
  void endStdinControl();
  // Carries out one standard-input line; false when reading should stop ("quit").
  bool runStdinLine(const StdinCommand::Line& line);
  // The command families with an argument of their own (the reader thread).
  void handlePrefsCommand(const QByteArray& args);
  void handleMicCommand(const QByteArray& args);
  void handleMarksCommand(const QByteArray& args);

  // The end primitives: the first of the two to run writes the final line and makes the
  // application exit with its code; later calls change nothing.
  void finishWithEvent(const char* reason);
  void finishWithError(PlayerStatus::ExitCode code, const QString& message);
  // The end when the process cannot go on and ends at once (its display is gone), from any
  // thread: writes the error line unless a final line was claimed already, and returns the
  // exit status to end with. A final line another thread is writing gets a moment to appear.
  int finishBeforeAbruptExit(PlayerStatus::ExitCode code, const QString& message);

  // The in-stream tools' provider behind the tools bar, installed before each session.
  void installToolsProvider();
  // The provider's answers (the stream window's event-loop thread): the launcher's part of a
  // bar snapshot, the tool actions it carries out itself (true when handled), the quality
  // picker, and the marker file of the bar's first-run hint.
  void toolsSnapshot(Tools::Snapshot& snapshot);
  bool toolsPerform(Tools::Action action);
  void setToolsQuality(int height, int fps, int kbps);
  QString hintSeenPath() const;
  // Clip-editor files: deleted before the final line, pending lines passed on at a session's
  // end, and one file dropped when the editor is done with it, as is the host's copy then.
  void removeEditorFiles();
  void flushEditorLines();
  void clipDone(const QString& id);
  // The clip card's calls, for the tools provider: take a clip of the last 30 seconds (true
  // when the request was sent, or goes once the host let go of the clip it makes forgotten),
  // cancel it, save or edit the ready clip on a worker thread, and discard it. Once saved,
  // discarded or forgotten, the host lets go of its copy unless the editor has it.
  bool requestClip();
  void cancelClip();
  void saveClip();
  void editClip();
  void discardClip();
  // Waits up to `timeoutMs` until no clip worker of this process runs (a worker may outlive
  // the launcher that started it); whether none does.
  static bool waitForClipWorkers(int timeoutMs);
  // The provider's snapshot completion: the clip facts, then the window's full-screen state,
  // which prints the waiting editor lines once the window is not in full screen.
  void completeClipSnapshot(Tools::Snapshot& snapshot);
  void setEditorFullScreen(bool fullScreen);
  // While connected and with input rights effective, sends the user's own input choice; the
  // first takes the connection lock, the second expects it held.
  void sendMyControls();
  void sendMyControlsLocked();
  // Live preferences, for the standard-input "prefs" commands and the tool bar: each argument
  // of -1 leaves its value alone, data saver on is 1. Re-plans, publishes the budget, sends the
  // caps while connected and writes the "prefs" line. Any thread.
  void setLivePrefs(int dataSaver, int maxFps, int maxBitrateKbps);
  // The user's caps with the data saver applied; 0 means none.
  int fpsCap() const;
  int bitrateCapKbps() const;
  // What goes to the engine, and the bitrate the stream runs at.
  int sentFpsCap() const;
  int sentBitrateCapKbps() const;
  int effectiveBitrateKbps() const;

  // The caps the data saver imposes.
  static constexpr int k_DataSaverMaxLines = 1080;
  static constexpr int k_DataSaverMaxFps = 30;
  static constexpr int k_DataSaverMaxBitrateKbps = 4000;

  // The quality plan (callers hold m_PlanLock): the launch plan of a session from the screen's
  // refresh rate and the auto and requested sizes, the re-plan (true when a sent cap changed),
  // the budget report, the effective goal and the base size scaled to some lines.
  void planLaunchLocked(int screenRefreshRate, QSize autoSize, QSize requestedSize);
  bool replanLocked();
  void publishBudgetLocked();
  int budgetGoalLocked() const;
  QSize budgetSizeLocked(int lines) const;

  // One closed statistics window, on the decoder's thread: feeds the plan and writes "budget"
  // when the plan moved or asks for a reconnect.
  void onStatsWindow(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes, int videoFormat);
  static void onStatsWindowHook(const _VIDEO_STATS& stats, std::uint64_t nowUs, std::uint64_t windowBytes,
                                int videoFormat);
  // Sends the changed caps while connected; a reconnect interrupts the session for a new plan.
  void applyBudgetChange(bool changed, bool reconnect);
  // The preferences message (caller holds m_ConnectionLock).
  void sendPrefsLocked();

  // The engine's input-rights, rewind-state and clip-status messages.
  void onInputRights(const unsigned char* data, unsigned short length);
  void onRewindState(const unsigned char* data, unsigned short length);
  void onClipStatus(const unsigned char* data, unsigned short length);

signals:
  void statusTextChanged();

public:
  // Runs off the main thread: the host's server information and app list through the pinned
  // certificate, the app, the host's extensions and how the host is reached.
  static ProbeResult probeHost(const PlayerOptions& options, const QSslCertificate& serverCert);
  // The largest picture height the decoder takes, probed on a hidden test window; 0 unknown
  // (no window, no decoder).
  static int probeDecoderMaxHeight(SDL_Window* window);
  // The engine's own server-information elements: display size and rate, capability state
  // and bits, budget (only with the budget capability) and goal.
  static void readHostExtensions(const QString& serverInfo, ProbeResult& result);

  // Switches between the fit and fill views of a running stream by a reconnect.
  void requestView(PlayerOptions::ViewMode mode);
  // The tool bar's and the keyboard's fit/fill toggle, for the launcher of the running stream.
  static void onViewToggleHook();
  // The launcher that receives the protocol library's callbacks while a session runs.
  static std::atomic<PlayerLauncher*> s_MessageTarget;

  // The engine's extension messages, handed on to their receivers (the library's
  // control-receive thread).
  static void onTallowfenMessage(std::uint16_t type, const std::uint8_t* data, std::uint16_t length);
  // The SDL event watch while connected: the stream window's visibility and its closing.
  static int sdlEventWatch(void* launcher, SDL_Event* event);
  // Tells the engine (and the desktop app) that the stream window was hidden or shown.
  void setStreamVisible(bool visible);
  // The microphone sender's reports, written as the "mic" event.
  void onMicStatus(int state, const PlayerMic::Ack* ack);

  // The "connected" event's object for the session's active stream.
  QJsonObject connectedEvent(const Session& session);
  // The view chosen for the stream (its mode is the fill state), read under m_PlanLock as the
  // stream settings write it on another thread.
  ViewRegion viewRegion();
  // The text a stage failure leaves for the final error line.
  static QString stageFailureText(const QString& stage, int errorCode, const QString& failingPorts);
  // A launch error's text as the final error line carries it: white space runs made one blank.
  static QString launchErrorText(const QString& text);

private:
  void onProbeFinished(const ProbeResult& result);
  // Clips: forgotten at every connection; the request's send; the clip's address.
  void resetClipState();
  bool sendClipRequest(const ClipProto::Request& request);
  QUrl clipUrlFor(const QString& idHex) const;
  QUrl clipCopyUrlFor(const QString& idHex) const;
  // The ready clip's id when the host still has it; empty otherwise.
  QString readyClipHex();
  // Before the final line: lets the clip workers finish, bounded; past the bound the fetches
  // still under way end and remove their partial files, and a let-go gets a moment more.
  static void endClipWorkers();
  // The link names this launcher until its destructor releases it.
  static std::shared_ptr<ClipEditorLink> newEditorLink(PlayerLauncher* owner);
  void releaseEditorLink();
  void startSession();
  void applyStreamSettings();
  void onSessionEnding();
  void onSessionReadyForDeletion();
  void onConnected(Session* session);
  void showAutoFillHint();
  void exitApplication();
  // The engine's extension messages and the coach's status reach this launcher from here on.
  void installMessageHandlers();
  // While connected: the visibility watch, the microphone when wanted, and the host-cursor and
  // coach clients with their senders; stopped again when the session ends.
  void startExtensionClients();
  void stopExtensionClients();

  const PlayerOptions m_Options;
  const QSslCertificate m_ServerCert;
  StreamingPreferences* m_Prefs;

  QPointer<QQuickWindow> m_Window;
  QString m_StatusText;

  // Probe results, written once by onProbeFinished.
  std::unique_ptr<NvComputer> m_Computer;
  NvApp m_App;
  QSize m_HostDisplaySize{-1, -1};
  int m_HostDisplayFps = 0;
  QString m_ConnectionClass;
  int m_TfCapsState = TfCapsNone;
  uint32_t m_TfCapsBits = 0;

  // The controller that sends the view and pans it; it keeps the panned copy.
  ViewController m_ViewController;

  // Planning state.
  std::mutex m_PlanLock;
  ViewRegion m_ViewRegion; // the view chosen with the stream settings
  QualityPlan::HostBudget m_HostBudget;
  int m_DecoderMaxHeight = 0;
  QualityPlan::Inputs m_PlanInputs;
  QualityPlan::Plan m_Plan;
  QSize m_BaseSize;
  int m_LaunchLines = 0;
  int m_LaunchFps = 0;
  int m_CodecOverride = -1;
  double m_ScreenAspect = 0.0;
  bool m_Fill = false;
  QualityPlan::ConnectionTracker m_ConnectionTracker;
  QualityPlan::DecoderTracker m_DecoderTracker;
  QualityPlan::Switcher m_Switcher;

  // Live preferences, and the caps the plan derives (written only by replanLocked).
  std::atomic<bool> m_DataSaver{false};
  std::atomic<int> m_MaxFps{0};
  std::atomic<int> m_MaxBitrateKbps{0};
  std::atomic<int> m_SentBitrateCap{0};
  std::atomic<int> m_ConnectionCap{0};
  std::atomic<int> m_SentFpsCap{0};

  // The session of the stream and what its failures left to report.
  Session* m_Session = nullptr;
  std::mutex m_TextLock;
  QString m_StageFailure;
  QString m_LaunchError;

  // The view mode of the next session (fit, fill, auto), and whether auto chose the current one.
  int m_ViewMode = PlayerOptions::ViewAuto;
  bool m_ViewAuto = false;
  std::atomic<bool> m_AutoFillShown{false};
  std::atomic<int> m_PendingView{-1};
  std::atomic<int> m_PendingTier{-2};
  int m_Tier = 0;

  // What the session asked for and what the host set up.
  int m_RequestedWidth = 0;
  int m_RequestedHeight = 0;
  int m_RequestedFps = 0;
  int m_RequestedBitrate = 0;
  std::atomic<int> m_NegotiatedFps{0};
  std::atomic<int> m_NegotiatedBitrate{0};

  // The control connection's state; every send to the engine is made under this lock.
  std::mutex m_ConnectionLock;
  bool m_ConnectionUp = false;
  std::atomic<bool> m_StreamVisible{true};
  std::atomic<bool> m_WindowClosing{false};

  // The microphone: the sender (only with --mic), whether the user wants it on and muted
  // (both under m_MicLock, taken before m_ConnectionLock), and its last reported state.
  std::unique_ptr<PlayerMic::Sender> m_Mic;
  std::mutex m_MicLock;
  bool m_MicWanted = false;
  bool m_MicMuted = false;
  std::atomic<int> m_MicState{-1};

  // The tool bar's frame-rate and bitrate choices (0 none) and its height choice (0 automatic,
  // negative the host display's own).
  std::atomic<int> m_ToolsFps{0};
  std::atomic<int> m_ToolsKbps{0};
  std::atomic<int> m_ToolsHeight{0};
  // The host's input rights from its last message this connection: bit 0x1 the controller,
  // 0x2 the mouse and keys; -1 before the first.
  std::atomic<int> m_InputRights{-1};

  // The host's rewind recording and this player's clip (under m_ClipLock, never held together
  // with m_ConnectionLock).
  std::mutex m_ClipLock;
  ClipProto::State m_RewindState;
  bool m_RewindKnown = false;
  std::uint16_t m_ClipSequence = 0;
  bool m_ClipPending = false;
  bool m_ClipReady = false;
  std::array<unsigned char, 16> m_ClipId{};
  std::uint32_t m_ClipDurationMs = 0;
  // The clip editor's files and held lines, shared with the edit tasks.
  const std::shared_ptr<ClipEditorLink> m_EditorLink = newEditorLink(this);

  std::atomic<bool> m_ReconnectPending{false};
  std::atomic<bool> m_QuitRequested{false};
  std::atomic<bool> m_ProbeRunning{false};
  std::atomic<bool> m_ConnectedEver{false};
  std::atomic<bool> m_Finished{false};
  // Set once the final line is out, so an abrupt end does not cut it off.
  std::atomic<bool> m_FinalWritten{false};
  std::atomic<int> m_ExitCode{PlayerStatus::ExitInternal};
};
