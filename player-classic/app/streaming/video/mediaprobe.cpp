#include "streaming/video/mediaprobe.h"

#include "streaming/session.h"
#include "streaming/video/mediacaps.h"
#include "streamutils.h"

#include <AppKit/NSApplication.h>
#include <AppKit/NSScreen.h>
#include <CoreGraphics/CoreGraphics.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <SDL.h>

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Set (to anything) by tests: the decoder probe never returns, as a wedged driver would.
constexpr const char* k_HangVariable = "TALLOWFEN_PLAYER_PROBE_HANG";

// What the probing thread and the watchdog share; whichever prints first, prints alone.
struct probe_state_t {
  std::mutex mutex;
  QJsonObject document;
  bool printed = false;
};

void printLocked(probe_state_t& state)
{
  QByteArray line = QJsonDocument(state.document).toJson(QJsonDocument::Compact);
  line.append('\n');
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
  state.printed = true;
}

void insertParsed(probe_state_t& state, const QString& key, const QByteArray& json)
{
  const QJsonObject value = QJsonDocument::fromJson(json).object();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.document.insert(key, value);
}

void discardSdlLog(void*, int, SDL_LogPriority, const char*) {}
void discardQtLog(QtMsgType, const QMessageLogContext&, const QString&) {}
void discardFfmpegLog(void*, int, const char*, va_list) {}

// The decoder probe's diagnostics have no log file to go to here, and standard error is kept
// for the deadline line.
void silenceDiagnostics()
{
  SDL_LogSetOutputFunction(discardSdlLog, nullptr);
  qInstallMessageHandler(discardQtLog);
  av_log_set_callback(discardFfmpegLog);
}

void startWatchdog(const std::shared_ptr<probe_state_t>& state, int deadline)
{
  std::thread([state, deadline] {
    if (deadline > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(deadline));
    }
    const std::lock_guard<std::mutex> lock(state->mutex);
    if (state->printed) {
      return;
    }
    std::fprintf(stderr, "capabilities: the decoder probe passed its %d ms deadline\n", deadline);
    std::fflush(stderr);
    printLocked(*state);
    // The probing thread may hold anything a clean-up would wait for.
    std::_Exit(0);
  }).detach();
}

MediaCaps::Display probeDisplay()
{
  MediaCaps::Display display;
  SDL_DisplayMode native;
  SDL_Rect safeArea;
  if (StreamUtils::getNativeDesktopMode(0, &native, &safeArea)) {
    display.width = native.w;
    display.height = native.h;
  }
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    display.refreshHz = MediaCaps::normalRefreshHz(desktop.refresh_rate);
  }
  display.hdr = MediaProbe::displayHdr(0);
  return display;
}

MediaCaps::ProbeAnswer probeFormat(SDL_Window* window, int videoFormat)
{
  if (std::getenv(k_HangVariable) != nullptr) {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  MediaCaps::ProbeAnswer answer;
  bool hdr = false;
  answer.supported = Session::probeHardwareDecoder(window, videoFormat, hdr);
  answer.hdr = answer.supported && hdr;
  return answer;
}

} // namespace

void MediaProbe::beBackgroundApp()
{
  NSApplication::sharedApplication().setActivationPolicy(NSApplicationActivationPolicyProhibited);
  SDL_SetHint("SDL_MAC_BACKGROUND_APP", "1");
}

bool MediaProbe::displayHdr(int index)
{
  constexpr uint32_t k_MaxDisplays = 16;
  CGDirectDisplayID displays[k_MaxDisplays];
  uint32_t count = 0;
  if (CGGetActiveDisplayList(k_MaxDisplays, displays, &count) != kCGErrorSuccess || index < 0 ||
      static_cast<uint32_t>(index) >= count) {
    return false;
  }
  for (const NSScreen& screen : NSScreen::screens()) {
    const auto& description = screen.deviceDescription();
    const auto number = description.find(NSScreenNumber);
    if (number != description.end() && number->second == displays[index]) {
      return screen.maximumPotentialExtendedDynamicRangeColorComponentValue() > 1.0;
    }
  }
  return false;
}

void MediaProbe::printCapabilities(const QJsonObject& capabilities, int deadline)
{
  auto state = std::make_shared<probe_state_t>();
  state->document = capabilities;
  startWatchdog(state, deadline);

  silenceDiagnostics();
  beBackgroundApp();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
    insertParsed(*state, QStringLiteral("display"), MediaCaps::displayJson(probeDisplay()));

    if (SDL_Window* window = StreamUtils::createTestWindow()) {
      const MediaCaps::Decoders decoders =
          MediaCaps::probeDecoders([window](int videoFormat) { return probeFormat(window, videoFormat); });
      SDL_DestroyWindow(window);
      insertParsed(*state, QStringLiteral("decoders"), MediaCaps::decodersJson(decoders));
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  const std::lock_guard<std::mutex> lock(state->mutex);
  printLocked(*state);
}
