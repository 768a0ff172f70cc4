// The protocol library's connection and video callbacks. They run on the library's threads
// and reach the session only through the active-session pointer; work for the window or the
// controllers goes to the main thread as user events of the session's event loop.

#include "streaming/session.h"

#include "coachclient.h"
#include "coachview.h"
#include "outsideendpoints.h"
#include "streaming/input/input.h"
#include "streaming/video/decoder.h"
#include "streamingpreferences.h"
#include "streamutils.h"

#include <cstdarg>
#include <cstring>

namespace {

// The connection-test service set in the settings store, which the host list's port check
// asks too; unset runs no test (-1).
int testConnectivity(unsigned int portFlags)
{
  return OutsideEndpoints::testClientConnectivity(portFlags);
}

QString portList(unsigned int portFlags)
{
  char text[128];
  QbStringifyPortFlags(portFlags, ", ", text, sizeof(text));
  return QString::fromUtf8(text);
}

void postUserEvent(int code, int data1, void* data2)
{
  StreamUtils::releaseSdlStorageAtThreadEnd();
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  event.user.code = code;
  event.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>(data1));
  event.user.data2 = data2;
  if (SDL_PushEvent(&event) <= 0) {
    Session::freeUserEventData(event);
  }
}

void* packed(uint32_t value)
{
  return reinterpret_cast<void*>(static_cast<uintptr_t>(value));
}

} // namespace

const CONNECTION_CALLBACKS Session::k_ConnCallbacks = {
    Session::clStageStarting,
    nullptr,
    Session::clStageFailed,
    nullptr,
    Session::clConnectionTerminated,
    Session::clLogMessage,
    Session::clRumble,
    Session::clConnectionStatusUpdate,
    Session::clSetHdrMode,
    Session::clRumbleTriggers,
    Session::clSetMotionEventState,
    Session::clSetControllerLED,
    Session::clSetAdaptiveTriggers,
    Session::clCoachRoster,
    Session::clCoachPointers,
    Session::clCoachInkRelay,
    Session::clCoachClear,
};

void Session::freeUserEventData(const SDL_Event& event)
{
  if (event.type == SDL_USEREVENT && event.user.code == kAdaptiveTriggers) {
    SDL_free(event.user.data2);
  }
}

void Session::discardPendingUserEvents()
{
  SDL_Event events[16];
  int count;
  while ((count = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT)) > 0) {
    for (int i = 0; i < count; i++) {
      freeUserEventData(events[i]);
    }
  }
}

QString Session::terminationText(int errorCode, unsigned int portFlags)
{
  const QString gap = QStringLiteral("\n\n");
  switch (errorCode) {
  case ML_ERROR_GRACEFUL_TERMINATION:
    return QString();
  case ML_ERROR_NO_VIDEO_TRAFFIC:
    return tr("No video received from host.") + gap +
           tr("Check your firewall and port forwarding rules for port(s): %1").arg(portList(portFlags));
  case ML_ERROR_NO_VIDEO_FRAME:
    return tr("Your network connection isn't performing well. Reduce your video bitrate setting or try a faster "
              "connection.");
  case ML_ERROR_UNEXPECTED_EARLY_TERMINATION:
  case ML_ERROR_PROTECTED_CONTENT:
    return tr("Something went wrong on your host PC when starting the stream.") + gap +
           tr("Make sure you don't have any DRM-protected content open on your host PC. You can also try restarting "
              "your host PC.");
  case ML_ERROR_HOST_STOPPED_ANSWERING:
    return tr("The host stopped answering.");
  case ML_ERROR_FRAME_CONVERSION:
    return tr("The host PC reported a fatal video encoding error.") + gap +
           tr("Try disabling HDR mode, changing the streaming resolution, or changing your host PC's display "
              "resolution.");
  default: {
    const qint64 code = errorCode;
    const QString number = (code >= -1000 && code <= 1000) ? QString::number(code) : QString("%1").arg(code, 8, 16, QLatin1Char('0'));
    return tr("Connection terminated") + gap + tr("Error code: %1").arg(number);
  }
  }
}

void Session::clStageStarting(int stage)
{
  if (Session* session = s_ActiveSession.load()) {
    emit session->stageStarting(QString::fromLocal8Bit(QbGetStageName(stage)));
  }
}

void Session::clStageFailed(int stage, int errorCode)
{
  Session* session = s_ActiveSession.load();
  if (session == nullptr) {
    return;
  }
  const unsigned int portFlags = QbGetPortFlagsFromStage(stage);
  session->m_PortTestResult = testConnectivity(portFlags);
  emit session->stageFailed(QString::fromLocal8Bit(QbGetStageName(stage)), errorCode, portList(portFlags));
}

void Session::clConnectionTerminated(int errorCode)
{
  Session* session = s_ActiveSession.load();
  if (session == nullptr) {
    return;
  }
  session->m_TerminationCode = errorCode;
  session->m_HostTerminated = true;
  const unsigned int portFlags = QbGetPortFlagsFromTerminationErrorCode(errorCode);
  session->m_PortTestResult = testConnectivity(portFlags);

  const QString text = terminationText(errorCode, portFlags);
  if (!text.isEmpty()) {
    session->m_EndedAbnormally = true;
    emit session->displayLaunchError(text);
  }

  SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Connection terminated: %d", errorCode);
  StreamUtils::releaseSdlStorageAtThreadEnd();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  quit.quit.timestamp = SDL_GetTicks();
  SDL_PushEvent(&quit);
}

void Session::clLogMessage(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, args);
  va_end(args);
}

void Session::clConnectionStatusUpdate(int status)
{
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Connection status update: %d", status);
  Session* session = s_ActiveSession.load();
  if (session == nullptr || session->m_Preferences == nullptr || !session->m_Preferences->connectionWarnings ||
      session->m_MouseEmulationCount > 0) {
    return;
  }
  Overlay::OverlayManager& overlays = session->m_OverlayManager;
  if (status == CONN_STATUS_OKAY) {
    overlays.setOverlayState(Overlay::OverlayStatus, false);
  } else if (status == CONN_STATUS_POOR) {
    overlays.setOverlayColor(Overlay::OverlayStatus, SDL_Color{204, 0, 0, 255});
    overlays.updateOverlayText(Overlay::OverlayStatus, session->m_StreamConfig.bitrate > 5000
                                                           ? "Slow connection to PC\nReduce your bitrate"
                                                           : "Poor connection to PC");
    overlays.setOverlayState(Overlay::OverlayStatus, true);
  }
}

void Session::clSetHdrMode(bool enabled)
{
  Session* session = s_ActiveSession.load();
  if (session == nullptr || SDL_TryLockMutex(session->m_DecoderLock) != 0) {
    return;
  }
  if (session->m_Decoder != nullptr) {
    session->m_Decoder->setHdrMode(enabled);
  }
  SDL_UnlockMutex(session->m_DecoderLock);
}

void Session::clRumble(unsigned short controller, unsigned short lowFrequency, unsigned short highFrequency)
{
  postUserEvent(kRumble, controller, packed((uint32_t(lowFrequency) << 16) | highFrequency));
}

void Session::clRumbleTriggers(uint16_t controller, uint16_t leftTrigger, uint16_t rightTrigger)
{
  postUserEvent(kRumbleTriggers, controller, packed((uint32_t(leftTrigger) << 16) | rightTrigger));
}

void Session::clSetMotionEventState(uint16_t controller, uint8_t motionType, uint16_t reportRateHz)
{
  postUserEvent(kMotionState, controller, packed((uint32_t(motionType) << 16) | reportRateHz));
}

void Session::clSetControllerLED(uint16_t controller, uint8_t red, uint8_t green, uint8_t blue)
{
  postUserEvent(kControllerLed, controller, packed((uint32_t(red) << 16) | (uint32_t(green) << 8) | blue));
}

void Session::clSetAdaptiveTriggers(uint16_t controller, uint8_t eventFlags, uint8_t typeLeft, uint8_t typeRight,
                                    uint8_t* left, uint8_t* right)
{
  auto* report = static_cast<uint8_t*>(SDL_calloc(1, k_DualSenseReportSize));
  if (report == nullptr) {
    return;
  }
  report[0] = eventFlags & 0x0C;
  report[10] = typeRight;
  std::memcpy(report + 11, right, 10);
  report[21] = typeLeft;
  std::memcpy(report + 22, left, 10);
  postUserEvent(kAdaptiveTriggers, controller, report);
}

void Session::clCoachRoster(const TF_COACH_ROSTER* roster)
{
  Coach::Client::instance()->receiveRoster(*roster, QbGetMillis());
  CoachView::requestUpdate();
}

void Session::clCoachPointers(const TF_COACH_POINTERS* pointers)
{
  Coach::Client::instance()->receivePointers(*pointers, QbGetMillis());
  CoachView::requestUpdate();
}

void Session::clCoachInkRelay(const TF_COACH_INK_RELAY* ink)
{
  // Each stroke's first piece, as a trace of other people's marks in the log.
  if (ink->value1 == 0 && (ink->value2 & 0x05) == 0x01) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Coach: stroke %u of person %u", static_cast<unsigned>(ink->value4),
                static_cast<unsigned>(ink->value6));
  }
  Coach::Client::instance()->receiveInk(*ink, QbGetMillis());
  CoachView::requestUpdate();
}

void Session::clCoachClear(const TF_COACH_CLEAR* clear)
{
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Coach: marks of person %u cleared", static_cast<unsigned>(clear->value1));
  Coach::Client::instance()->receiveClear(*clear, QbGetMillis());
  CoachView::requestUpdate();
}

int Session::drSetup(int videoFormat, int width, int height, int redrawRate, void*, int)
{
  if (Session* session = s_ActiveSession.load()) {
    session->m_ActiveFormat = videoFormat;
    session->m_ActiveWidth = width;
    session->m_ActiveHeight = height;
    session->m_ActiveFrameRate = redrawRate;
  }
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Video stream is %dx%dx%d (format 0x%x)", width, height, redrawRate,
              videoFormat);
  return 0;
}

int Session::drSubmitDecodeUnit(PDECODE_UNIT unit)
{
  StreamUtils::releaseSdlStorageAtThreadEnd();
  Session* session = s_ActiveSession.load();
  if (session == nullptr || SDL_TryLockMutex(session->m_DecoderLock) != 0) {
    return DR_OK;
  }
  if (session->m_Decoder == nullptr) {
    SDL_UnlockMutex(session->m_DecoderLock);
    return DR_OK;
  }
  const int result = session->m_Decoder->submitDecodeUnit(unit);
  SDL_UnlockMutex(session->m_DecoderLock);
  return result;
}
