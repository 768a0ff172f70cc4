#include "playerlauncher.h"

#include "coachview.h"
#include "latencytracker.h"
#include "playerbudget.h"
#include "playerstats.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "streamutils.h"

#include <protocol/tf_extension.h>

#include <SDL.h>

#include <QCoreApplication>
#include <QJsonObject>
#include <QMetaObject>
#include <QQuickWindow>
#include <QThreadPool>

#include <chrono>
#include <future>
#include <thread>

PlayerLauncher::PlayerLauncher(const PlayerOptions& options, const QSslCertificate& serverCert,
                               StreamingPreferences* prefs, QObject* parent)
    : QObject(parent), m_Options(options), m_ServerCert(serverCert), m_Prefs(prefs)
{
  m_StatusText = tr("Connecting to %1…").arg(m_Options.name);
  m_ViewMode = m_Options.view;
  m_Tier = m_Options.tier;
  m_DataSaver = m_Options.dataSaver;
  if (m_Options.mic) {
    m_Mic = PlayerMic::createSender([this](int state, const PlayerMic::Ack* ack) { onMicStatus(state, ack); });
    m_MicWanted = true;
    m_MicMuted = m_Options.micMuted;
  }
}

PlayerLauncher::~PlayerLauncher()
{
  releaseEditorLink();
  endStdinControl();
  PlayerLauncher* self = this;
  s_MessageTarget.compare_exchange_strong(self, nullptr);
  m_ViewController.stop();
  PlayerStatus::stopStatsThread();
  QbSetTallowfenMessageHandler(nullptr);
  PlayerStatus::setStatsWindowHook(nullptr);
  PlayerStatus::clearBudget();
  CoachView::setStatusListener(nullptr);
  CoachView::setToolsListener(nullptr);
  LatencyTracker::instance()->closeLog();
  // The sender reports to this launcher; it goes first.
  std::lock_guard<std::mutex> lock(m_MicLock);
  m_Mic.reset();
}

QString PlayerLauncher::hostName() const
{
  return m_Options.name;
}

QString PlayerLauncher::statusText() const
{
  return m_StatusText;
}

void PlayerLauncher::setStatusText(const QString& text)
{
  if (text == m_StatusText) {
    return;
  }
  m_StatusText = text;
  emit statusTextChanged();
}

void PlayerLauncher::start(QQuickWindow* window)
{
  if (m_Window) {
    return;
  }
  m_Window = window;

  QJsonObject starting;
  starting.insert(QStringLiteral("host"), m_Options.host);
  starting.insert(QStringLiteral("https_port"), m_Options.httpsPort);
  starting.insert(QStringLiteral("http_port"), m_Options.httpPort);
  starting.insert(QStringLiteral("app"), m_Options.app);
  starting.insert(QStringLiteral("name"), m_Options.name);
  PlayerStatus::emitEvent("starting", starting);

  // A log that cannot be written costs only the log, never the stream.
  if (!m_Options.latencyLog.isEmpty() && !LatencyTracker::instance()->openLog(m_Options.latencyLog.toStdString())) {
    QJsonObject warning;
    warning.insert(QStringLiteral("message"),
                   QStringLiteral("Cannot write the latency log %1").arg(m_Options.latencyLog));
    PlayerStatus::emitEvent("warning", warning);
  }

  if (m_QuitRequested.load()) {
    finishWithEvent("quit_requested");
    return;
  }

  m_ProbeRunning.store(true);
  const PlayerOptions options = m_Options;
  const QSslCertificate serverCert = m_ServerCert;
  // The decoder probe needs a window; without video or a window the decoder limit stays unknown.
  SDL_Window* testWindow = nullptr;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    testWindow = StreamUtils::createTestWindow();
    if (testWindow == nullptr) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }
  QPointer<PlayerLauncher> self(this);
  QThreadPool::globalInstance()->start([self, options, serverCert, testWindow] {
    std::future<int> decoderMaxHeight = std::async(std::launch::async, probeDecoderMaxHeight, testWindow);
    ProbeResult result = probeHost(options, serverCert);
    result.decoderMaxHeight = decoderMaxHeight.get();
    // The window and the video subsystem are released on the thread that made them, also when
    // the launcher is gone by then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result, testWindow] {
          if (testWindow != nullptr) {
            SDL_DestroyWindow(testWindow);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
          }
          if (self) {
            self->onProbeFinished(result);
          }
        },
        Qt::QueuedConnection);
  });
}

int PlayerLauncher::probeDecoderMaxHeight(SDL_Window* window)
{
  if (window == nullptr) {
    return 0;
  }
  // The decoders' SDL calls leave thread storage that SDL frees only on its own threads.
  StreamUtils::releaseSdlStorageAtThreadEnd();
  bool hardwareAccelerated = false;
  bool alwaysFullScreen = false;
  bool hdrSupported = false;
  QSize maxResolution;
  Session::getDecoderInfo(window, hardwareAccelerated, alwaysFullScreen, hdrSupported, maxResolution);
  return maxResolution.height() > 0 ? maxResolution.height() : 0;
}

void PlayerLauncher::onProbeFinished(const ProbeResult& result)
{
  m_ProbeRunning.store(false);
  if (m_QuitRequested.load()) {
    finishWithEvent("quit_requested");
    return;
  }
  if (result.exitCode != 0) {
    finishWithError(static_cast<PlayerStatus::ExitCode>(result.exitCode), result.message);
    return;
  }

  m_Computer = std::make_unique<NvComputer>(result.computer);
  m_App = result.app;
  m_HostDisplaySize = result.hostDisplaySize;
  m_HostDisplayFps = result.hostDisplayFps;
  m_ConnectionClass = result.connectionClass;
  m_TfCapsState = result.tfCapsState;
  m_TfCapsBits = result.tfCapsBits;
  {
    std::lock_guard<std::mutex> lock(m_PlanLock);
    m_HostBudget = result.hostBudget;
    m_DecoderMaxHeight = result.decoderMaxHeight;
  }
  startSession();
}

void PlayerLauncher::requestQuit()
{
  if (m_QuitRequested.exchange(true)) {
    return;
  }
  if (Session* session = Session::s_ActiveSession.load()) {
    session->interrupt();
  }
  // The end is decided on the launcher's thread: a running probe or session ends first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (m_ProbeRunning.load() || m_Session != nullptr) {
          if (m_Session != nullptr && Session::s_ActiveSession.load() == m_Session) {
            m_Session->interrupt();
          }
          return;
        }
        if (m_Window) {
          finishWithEvent("quit_requested");
        }
      },
      Qt::QueuedConnection);
}

void PlayerLauncher::finishOnApplicationExit()
{
  if (m_Finished.load()) {
    return;
  }
  if (m_QuitRequested.load()) {
    finishWithEvent("quit_requested");
  } else if (m_ConnectedEver.load()) {
    finishWithEvent(m_Prefs != nullptr && m_Prefs->quitAppAfter ? "user_quit_app" : "user_quit");
  } else {
    finishWithEvent("window_closed");
  }
}

void PlayerLauncher::finishWithEvent(const char* reason)
{
  if (m_Finished.exchange(true)) {
    return;
  }
  // The clip workers' lines, and the editor files they make, come before the final line.
  endClipWorkers();
  removeEditorFiles();
  m_ExitCode.store(PlayerStatus::ExitOk);
  m_ViewController.stop();
  PlayerStatus::stopStatsThread();

  QJsonObject ended;
  ended.insert(QStringLiteral("reason"), QString::fromLatin1(reason));
  ended.insert(QStringLiteral("exit_code"), 0);
  PlayerStatus::emitEvent("ended", ended);
  m_FinalWritten.store(true);
  exitApplication();
}

void PlayerLauncher::finishWithError(PlayerStatus::ExitCode code, const QString& message)
{
  if (m_Finished.exchange(true)) {
    return;
  }
  endClipWorkers();
  removeEditorFiles();
  m_ExitCode.store(code);
  m_ViewController.stop();
  PlayerStatus::stopStatsThread();
  PlayerStatus::emitError(code, message);
  m_FinalWritten.store(true);
  exitApplication();
}

int PlayerLauncher::finishBeforeAbruptExit(PlayerStatus::ExitCode code, const QString& message)
{
  if (!m_Finished.exchange(true)) {
    removeEditorFiles();
    m_ExitCode.store(code);
    PlayerStatus::emitError(code, message);
    m_FinalWritten.store(true);
    return code;
  }
  // The thread that claimed the end may be the one whose display call failed: bounded.
  for (int i = 0; i < 200 && !m_FinalWritten.load(); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return m_ExitCode.load();
}

void PlayerLauncher::exitApplication()
{
  // Queued, so the call that decided the end finishes first.
  const int code = m_ExitCode.load();
  QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
                            Qt::QueuedConnection);
}
