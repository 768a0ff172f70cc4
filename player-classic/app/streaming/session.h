#pragma once
// One stream from one host and one app: its configuration and format list, launch
// validation, the connection start on its own thread, the SDL event loop with the stream
// window, the library's callbacks and the clean-up that frees the slot for the next session.

#include "nvapp.h"
#include "overlaymanager.h"
#include "streaming/audio/sessionaudio.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>

#include <QList>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>

class IVideoDecoder;
class NvComputer;
class QQuickWindow;
class SdlInputHandler;
class CoachView;
class StreamingPreferences;

class Session : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList launchWarnings READ launchWarnings WRITE setLaunchWarnings NOTIFY launchWarningsChanged)

public:
  // A session of no host, for code that only needs the active session's overlays.
  explicit Session(QObject* parent = nullptr);
  Session(NvComputer* computer, NvApp& app, StreamingPreferences* preferences = nullptr);
  ~Session() override;

  // The session between its start and the end of its clean-up, or null; the library's
  // callbacks and other threads reach it here.
  static std::atomic<Session*> s_ActiveSession;
  // One session from start to the end of its clean-up: the library serves one connection.
  static QSemaphore s_ActiveSessionSemaphore;
  // The volume the next stream window starts with.
  static std::atomic<float> s_Volume;

  // The launcher's part of the tool bar's work; the session's host callbacks forward to it.
  // Each member may be empty.
  struct ToolsProvider {
    std::function<void(Tools::Snapshot&)> completeSnapshot;
    std::function<bool(Tools::Action)> performAction;
    std::function<void(int, int, int)> setQuality;
    std::function<bool()> requestClip;
    std::function<void()> cancelClip;
    std::function<void()> saveClip;
    std::function<void()> editClip;
    std::function<void()> discardClip;
    std::function<void(bool controller, bool mouseKeys)> setControls;
    std::function<bool()> hintSeen;
    std::function<void()> markHintSeen;
  };
  // Installed once by the launcher before sessions run; it outlives them.
  static ToolsProvider s_ToolsProvider;
  static void setToolsProvider(ToolsProvider provider);

  // Prepares the stream: configuration, format list, validation, decoder properties. False
  // when the session cannot stream (validation refusals also emit displayLaunchError).
  Q_INVOKABLE bool initialize(QQuickWindow* qtWindow);
  // Claims the slot and starts the connection off the main thread; returns at once.
  Q_INVOKABLE void start();
  // Interrupts the running connection and ends the stream's event loop; safe from any thread.
  Q_INVOKABLE void interrupt();
  // Whether the process should end with the stream, optionally quitting the app on the host.
  void setShouldExit(bool quitHostApp);

  // The stream's overlays; renderers reach them through the active session.
  Overlay::OverlayManager& getOverlayManager() { return m_OverlayManager; }

  QStringList launchWarnings() const { return m_LaunchWarnings; }
  void setLaunchWarnings(const QStringList& warnings);
  // Adds a warning when configuration warnings are on.
  void emitLaunchWarning(const QString& text);

  // Read by the launcher when the stream is connected or has ended.
  int activeFormat() const { return m_ActiveFormat; }
  int activeWidth() const { return m_ActiveWidth; }
  int activeHeight() const { return m_ActiveHeight; }
  int activeFrameRate() const { return m_ActiveFrameRate; }
  const STREAM_CONFIGURATION& streamConfig() const { return m_StreamConfig; }
  bool hostTerminated() const { return m_HostTerminated.load(); }
  int terminationCode() const { return m_TerminationCode.load(); }
  const QList<int>& formatList() const { return m_FormatList; }
  bool isFullScreen() const { return m_FullScreen; }

  // The volume the stream plays at, 0.0 to 1.0.
  float volume() const { return m_Audio.volume(); }
  // The tool bar's host: what the bar asks of this session while its window exists.
  Tools::Host toolsHost();

  // Window helpers for the input handler and the renderers.
  void toggleFullscreen();
  void flushWindowEvents();
  void notifyMouseEmulationMode(bool enabled);
  void getWindowDimensions(int& x, int& y, int& width, int& height);

  // Decoder probes for the session, the launcher's host probe and the media probe.
  static bool chooseDecoder(int vds, int rendererSelection, SDL_Window* window, int videoFormat, int width,
                            int height, int frameRate, bool enableVsync, bool enableFramePacing, bool testOnly,
                            IVideoDecoder*& chosenDecoder);
  // 0 none, 1 software only, 2 hardware accelerated.
  static int getDecoderAvailability(SDL_Window* window, int vds, int videoFormat, int width, int height,
                                    int frameRate);
  static bool probeHardwareDecoder(SDL_Window* window, int videoFormat, bool& hdrSupported);
  static void getDecoderInfo(SDL_Window* window, bool& hardwareAccelerated, bool& alwaysFullScreen,
                             bool& hdrSupported, QSize& maxResolution);

  // The format list's edits: drop every element with a bit of the mask; move them to the end.
  static void removeFormats(QList<int>& list, int mask);
  static void demoteFormats(QList<int>& list, int mask);
  // The format bits of the list that the host's codec modes can encode.
  static int hostFormatMask(const QList<int>& list, int modes);
  // The "displayLaunchError" text of a termination code; empty for a graceful end.
  static QString terminationText(int errorCode, unsigned int portFlags);

  // The library's connection callbacks, in its table's order.
  static const CONNECTION_CALLBACKS k_ConnCallbacks;
  static void clStageStarting(int stage);
  static void clStageFailed(int stage, int errorCode);
  static void clConnectionTerminated(int errorCode);
  static void clLogMessage(const char* format, ...);
  static void clRumble(unsigned short controller, unsigned short lowFrequency, unsigned short highFrequency);
  static void clConnectionStatusUpdate(int status);
  static void clSetHdrMode(bool enabled);
  static void clRumbleTriggers(uint16_t controller, uint16_t leftTrigger, uint16_t rightTrigger);
  static void clSetMotionEventState(uint16_t controller, uint8_t motionType, uint16_t reportRateHz);
  static void clSetControllerLED(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue);
  static void clSetAdaptiveTriggers(uint16_t controller, uint8_t eventFlags, uint8_t typeLeft, uint8_t typeRight,
                                    uint8_t* left, uint8_t* right);
  static void clCoachRoster(const TF_COACH_ROSTER* roster);
  static void clCoachPointers(const TF_COACH_POINTERS* pointers);
  static void clCoachInkRelay(const TF_COACH_INK_RELAY* ink);
  static void clCoachClear(const TF_COACH_CLEAR* clear);

  // The video callbacks.
  static int drSetup(int videoFormat, int width, int height, int redrawRate, void* context, int drFlags);
  static int drSubmitDecodeUnit(PDECODE_UNIT unit);

  // The audio callbacks and the device test; they act on the active session's sound.
  static int arInit(int audioConfiguration, const POPUS_MULTISTREAM_CONFIGURATION opusConfig, void* context,
                    int arFlags);
  static void arCleanup();
  static void arDecodeAndPlaySample(char* sampleData, int sampleLength);
  static int getAudioRendererCapabilities(int audioConfiguration);
  static bool testAudio(int audioConfiguration);

  // The user events of the session's event loop, by code.
  enum UserEventCode : int {
    kRenderFrame = 0,
    kFlushBarrier = 100,
    kRumble = 101,
    kRumbleTriggers = 102,
    kMotionState = 103,
    kControllerLed = 104,
    kAdaptiveTriggers = 105,
    kHostCursor = 106,
    kCoachUpdate = 107,
  };
  static constexpr int k_DualSenseReportSize = 47;
  // Frees what a user event carries when nobody will handle it (the adaptive-trigger report).
  static void freeUserEventData(const SDL_Event& event);
  // Takes every queued user event out of SDL's queue and frees what it carries.
  static void discardPendingUserEvents();

signals:
  void stageStarting(QString stage);
  void stageFailed(QString stage, int errorCode, QString failingPorts);
  void connectionStarted();
  void displayLaunchError(QString text);
  void quitStarting();
  void sessionFinished(int portTestResult);
  void readyForDeletion();
  void launchWarningsChanged();

private:
  friend class SessionTestAccess;
  friend class ConnectionStartThread;
  friend class SessionCleanupTask;

  bool validateLaunch(SDL_Window* testWindow);
  bool populateDecoderProperties(SDL_Window* window);
  void applyAutoCodecOrder(SDL_Window* testWindow);
  bool startConnectionAsync();
  void exec();
  bool handleEvent(SDL_Event& event);
  bool handleWindowEvent(const SDL_WindowEvent& event);
  bool recreateDecoder();
  void updateOptimalWindowDisplayMode();
  void startTools();
  void teardown();
  void queueCleanup();
  void runCleanup();

  StreamingPreferences* m_Preferences = nullptr;
  bool m_FullScreen = true;
  QList<int> m_FormatList;
  STREAM_CONFIGURATION m_StreamConfig{};
  VIDEO_CALLBACKS m_VideoCallbacks{};
  AUDIO_CALLBACKS m_AudioCallbacks{};
  NvComputer* m_Computer = nullptr;
  NvApp m_App;
  SDL_Window* m_Window = nullptr;
  IVideoDecoder* m_Decoder = nullptr;
  SDL_mutex* m_DecoderLock = nullptr;
  Uint32 m_FullScreenMode = SDL_WINDOW_FULLSCREEN_DESKTOP;
  QQuickWindow* m_QtWindow = nullptr;
  std::atomic<bool> m_EndedAbnormally{true};
  SdlInputHandler* m_InputHandler = nullptr;
  CoachView* m_CoachView = nullptr;
  int m_MouseEmulationCount = 0;
  int m_PendingFlushes = 0;
  QStringList m_LaunchWarnings;
  bool m_ExitWhenDone = false;
  std::atomic<bool> m_HostTerminated{false};
  std::atomic<int> m_TerminationCode{0};
  bool m_Connected = false;
  std::atomic<int> m_PortTestResult{0};
  int m_ActiveFormat = 0;
  int m_ActiveWidth = 0;
  int m_ActiveHeight = 0;
  int m_ActiveFrameRate = 0;

  // Event loop state.
  int m_DisplayIndex = 0;
  bool m_CaptureOnEnter = false;
  bool m_CaptureOnDecoder = false;

  // Sound: the decoder, the renderer, mute and volume; active from start to the end of clean-up.
  SessionAudio m_Audio;

  Overlay::OverlayManager m_OverlayManager;
};
