// The session's connection start on the "Async Conn Start" thread, its end in a clean-up task
// on Qt's global pool, and the interrupt that any thread may call.

#include "streaming/session.h"

#include "nvcomputer.h"
#include "nvhttp.h"
#include "streaming/input/input.h"
#include "streamingpreferences.h"
#include "streamutils.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

class ConnectionStartThread : public QThread {
public:
  explicit ConnectionStartThread(Session* session) : m_Session(session)
  {
    setObjectName(QStringLiteral("Async Conn Start"));
  }

  void run() override
  {
    // The library's start runs the audio renderer's set-up (SDL's audio subsystem) here.
    StreamUtils::releaseSdlStorageAtThreadEnd();
    m_Session->m_Connected = m_Session->startConnectionAsync();
  }

private:
  Session* m_Session;
};

class SessionCleanupTask : public QRunnable {
public:
  explicit SessionCleanupTask(Session* session) : m_Session(session) { setAutoDelete(true); }

  ~SessionCleanupTask() override
  {
    // The slot is freed only after the connection has stopped: the library keeps global state.
    SessionAudio::setActive(nullptr);
    Session::s_ActiveSession = nullptr;
    Session::s_ActiveSessionSemaphore.release();
    emit m_Session->readyForDeletion();
  }

  void run() override
  {
    // The library's stop closes the audio renderer here.
    StreamUtils::releaseSdlStorageAtThreadEnd();
    m_Session->runCleanup();
  }

private:
  Session* m_Session;
};

void Session::start()
{
  s_ActiveSessionSemaphore.acquire();
  s_ActiveSession = this;
  SessionAudio::setActive(&m_Audio);
  m_InputHandler = new SdlInputHandler(*m_Preferences, m_StreamConfig.width, m_StreamConfig.height);

  auto* thread = new ConnectionStartThread(this);
  connect(thread, &QThread::finished, this, &Session::exec);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start(QThread::InheritPriority);
}

bool Session::startConnectionAsync()
{
  const StreamingPreferences& prefs = *m_Preferences;
  bool gameOptimizations = prefs.gameOptimizations;
  if (m_Computer->mjolnirServerSoftware) {
    gameOptimizations = false;
    for (const HostDisplayMode& mode : m_Computer->displayModes) {
      if (mode.width == m_StreamConfig.width && mode.height == m_StreamConfig.height) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Found host supported resolution: %dx%d", mode.width, mode.height);
        gameOptimizations = prefs.gameOptimizations;
        break;
      }
    }
  }

  QString rtspSessionUrl;
  try {
    NvHTTP http(m_Computer);
    http.startApp(m_Computer->currentGame != 0 ? QStringLiteral("resume") : QStringLiteral("launch"),
                  m_Computer->mjolnirServerSoftware, m_App.id, &m_StreamConfig, gameOptimizations,
                  prefs.playAudioOnHost, m_InputHandler->getAttachedGamepadMask(), !prefs.multiController,
                  rtspSessionUrl);
  } catch (const GfeHttpResponseException& e) {
    emit displayLaunchError(tr("Host returned error: %1").arg(e.toQString()));
    return false;
  } catch (const QtNetworkReplyException& e) {
    emit displayLaunchError(e.toQString());
    return false;
  }

  const QByteArray address = m_Computer->activeAddress.address().toUtf8();
  const QByteArray appVersion = m_Computer->appVersion.toUtf8();
  const QByteArray gfeVersion = m_Computer->gfeVersion.toUtf8();
  const QByteArray rtspUrl = rtspSessionUrl.toUtf8();
  SERVER_INFORMATION info;
  QbInitializeServerInformation(&info);
  info.address = address.constData();
  info.appVersion = appVersion.constData();
  if (!gfeVersion.isEmpty()) {
    info.gfeVersion = gfeVersion.constData();
  }
  if (!rtspUrl.isEmpty()) {
    info.rtspSessionUrl = rtspUrl.constData();
  }
  info.serverCodecModeSupport = m_Computer->serverCodecModeSupport;

  if (prefs.packetSize != 0) {
    m_StreamConfig.packetSize = prefs.packetSize;
    m_StreamConfig.remoteMode = STREAM_CFG_LOCAL;
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Using custom packet size: %d bytes", prefs.packetSize);
  } else {
    m_StreamConfig.packetSize = 1392;
    switch (m_Computer->getActiveAddressReachability()) {
    case NvComputer::ReachabilityVpn:
      m_StreamConfig.packetSize = 1024;
      m_StreamConfig.remoteMode = STREAM_CFG_REMOTE;
      break;
    case NvComputer::ReachabilityLan:
      m_StreamConfig.remoteMode = STREAM_CFG_LOCAL;
      break;
    default:
      m_StreamConfig.remoteMode = STREAM_CFG_AUTO;
      break;
    }
  }

  if (prefs.enableYUV444 && (m_StreamConfig.supportedVideoFormats & VIDEO_FORMAT_MASK_YUV444) == 0 &&
      m_StreamConfig.bitrate ==
          StreamingPreferences::getDefaultBitrate(m_StreamConfig.width, m_StreamConfig.height, m_StreamConfig.fps,
                                                  true)) {
    m_StreamConfig.bitrate = StreamingPreferences::getDefaultBitrate(m_StreamConfig.width, m_StreamConfig.height,
                                                                     m_StreamConfig.fps, false);
  }

  CONNECTION_CALLBACKS connCallbacks = k_ConnCallbacks;
  const int result = QbStartConnection(&info, &m_StreamConfig, &connCallbacks, &m_VideoCallbacks, &m_AudioCallbacks,
                                       nullptr, 0, nullptr, 0);
  if (result != 0) {
    return false;
  }
  emit connectionStarted();
  return true;
}

void Session::queueCleanup()
{
  QThreadPool::globalInstance()->start(new SessionCleanupTask(this));
}

void Session::runCleanup()
{
  const bool quitApp = !m_EndedAbnormally.load() && m_Preferences != nullptr && m_Preferences->quitAppAfter;
  if (quitApp) {
    emit quitStarting();
  } else {
    emit sessionFinished(m_PortTestResult.load());
  }

  QbStopConnection();

  if (quitApp) {
    try {
      NvHTTP http(m_Computer);
      http.quitApp();
    } catch (const GfeHttpResponseException&) {
    } catch (const QtNetworkReplyException&) {
    }
    emit sessionFinished(m_PortTestResult.load());
  }

  if (m_ExitWhenDone) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
}

void Session::interrupt()
{
  QbInterruptConnection();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  quit.quit.timestamp = SDL_GetTicks();
  SDL_PushEvent(&quit);
}

void Session::setShouldExit(bool quitHostApp)
{
  if (quitHostApp && m_Preferences != nullptr) {
    m_Preferences->quitAppAfter = true;
  }
  m_ExitWhenDone = true;
}
