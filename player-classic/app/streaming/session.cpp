#include "streaming/session.h"

#include "nvcomputer.h"
#include "nvhttp.h"
#include "streaming/video/decoder.h"
#include "streaming/video/ffmpegdecoder.h"
#include "streamingpreferences.h"
#include "streamutils.h"
#include "wmutils.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <openssl/rand.h>

#include <cstdlib>

std::atomic<Session*> Session::s_ActiveSession{nullptr};
QSemaphore Session::s_ActiveSessionSemaphore(1);
std::atomic<float> Session::s_Volume{1.0f};

namespace {

// An environment variable read as an integer: 0 when unset or not a number.
int envIntValue(const char* name, bool* isNumber = nullptr)
{
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  if (isNumber != nullptr) {
    *isNumber = ok;
  }
  return ok ? value : 0;
}

} // namespace

Session::Session(QObject* parent) : QObject(parent)
{
  m_DecoderLock = SDL_CreateMutex();
}

Session::Session(NvComputer* computer, NvApp& app, StreamingPreferences* preferences)
    : m_Preferences(preferences != nullptr ? preferences : StreamingPreferences::get()), m_Computer(computer),
      m_App(app)
{
  m_FullScreen = !(m_Preferences->windowMode == StreamingPreferences::WM_WINDOWED &&
                   WMUtils::isRunningDesktopEnvironment());
  m_DecoderLock = SDL_CreateMutex();
}

Session::~Session()
{
  SDL_DestroyMutex(m_DecoderLock);
}

void Session::setLaunchWarnings(const QStringList& warnings)
{
  if (warnings == m_LaunchWarnings) {
    return;
  }
  m_LaunchWarnings = warnings;
  emit launchWarningsChanged();
}

void Session::emitLaunchWarning(const QString& text)
{
  if (m_Preferences == nullptr || !m_Preferences->configurationWarnings) {
    return;
  }
  m_LaunchWarnings.append(text);
  emit launchWarningsChanged();
}

void Session::removeFormats(QList<int>& list, int mask)
{
  list.removeIf([mask](int format) { return (format & mask) != 0; });
}

void Session::demoteFormats(QList<int>& list, int mask)
{
  QList<int> kept;
  QList<int> moved;
  for (int format : list) {
    ((format & mask) != 0 ? moved : kept).append(format);
  }
  list = kept + moved;
}

int Session::hostFormatMask(const QList<int>& list, int modes)
{
  static const int table[][2] = {
      {0x000001, 0x0001}, {0x040000, 0x0004}, {0x000100, 0x0100}, {0x000200, 0x0200}, {0x080000, 0x0400},
      {0x100000, 0x0800}, {0x010000, 0x1000}, {0x020000, 0x2000}, {0x200000, 0x4000}, {0x400000, 0x8000},
  };
  int hostFormats = 0;
  for (const auto& row : table) {
    if ((modes & row[0]) != 0) {
      hostFormats |= row[1];
    }
  }
  int listMask = 0;
  for (int format : list) {
    listMask |= format;
  }
  return hostFormats & listMask;
}

bool Session::initialize(QQuickWindow* qtWindow)
{
  m_QtWindow = qtWindow;
  StreamingPreferences& prefs = *m_Preferences;

  if (envIntValue("I_WANT_BUGGY_FULLSCREEN") == 0) {
    const char* hint = nullptr;
    SDL_DisplayMode mode;
    SDL_Rect safeArea;
    for (int i = 0; StreamUtils::getNativeDesktopMode(i, &mode, &safeArea); i++) {
      if (mode.w == safeArea.w && mode.h == safeArea.h) {
        continue;
      }
      if (mode.w == prefs.width && mode.h == prefs.height) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Overriding default fullscreen mode for native fullscreen resolution");
        hint = "0";
        break;
      }
      if (safeArea.w == prefs.width && safeArea.h == prefs.height) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Overriding default fullscreen mode for native safe area resolution");
        hint = "1";
        break;
      }
    }
    if (hint == nullptr) {
      hint = prefs.windowMode == StreamingPreferences::WM_FULLSCREEN ? "0" : "1";
    }
    SDL_SetHint("SDL_VIDEO_MAC_FULLSCREEN_SPACES", hint);
  }

  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    return false;
  }
  SDL_StopTextInput();

  QbInitializeStreamConfiguration(&m_StreamConfig);
  m_StreamConfig.width = prefs.width;
  m_StreamConfig.height = prefs.height;

  SDL_Window* testWindow = StreamUtils::createTestWindow();
  if (testWindow == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to create window for hardware decode test: %s", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }

  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Server GPU: %s", qPrintable(m_Computer->gpuType));
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Server GFE version: %s", qPrintable(m_Computer->gfeVersion));

  QbInitializeVideoCallbacks(&m_VideoCallbacks);
  m_VideoCallbacks.setup = drSetup;

  m_StreamConfig.fps = prefs.fps;
  m_StreamConfig.bitrate = prefs.bitrateKbps;
  m_StreamConfig.encryptionFlags = (StreamUtils::hasFastAes() && SDL_GetCPUCount() > 2) ? -1 : ENCFLG_AUDIO;
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Video bitrate: %d kbps", m_StreamConfig.bitrate);

  RAND_bytes(m_StreamConfig.remoteInputAesKey, sizeof(m_StreamConfig.remoteInputAesKey));
  std::memset(m_StreamConfig.remoteInputAesIv, 0, sizeof(m_StreamConfig.remoteInputAesIv));
  RAND_bytes(m_StreamConfig.remoteInputAesIv, 4);

  switch (prefs.audioConfig) {
  case StreamingPreferences::AC_STEREO:
    m_StreamConfig.audioConfiguration = AUDIO_CONFIGURATION_STEREO;
    break;
  case StreamingPreferences::AC_51_SURROUND:
    m_StreamConfig.audioConfiguration = AUDIO_CONFIGURATION_51_SURROUND;
    break;
  case StreamingPreferences::AC_71_SURROUND:
    m_StreamConfig.audioConfiguration = AUDIO_CONFIGURATION_71_SURROUND;
    break;
  }
  QbInitializeAudioCallbacks(&m_AudioCallbacks);
  m_AudioCallbacks.init = arInit;
  m_AudioCallbacks.cleanup = arCleanup;
  m_AudioCallbacks.decodeAndPlaySample = arDecodeAndPlaySample;
  m_AudioCallbacks.capabilities = getAudioRendererCapabilities(m_StreamConfig.audioConfiguration);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Audio channel count: %d",
              CHANNEL_COUNT_FROM_AUDIO_CONFIGURATION(m_StreamConfig.audioConfiguration));
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Audio channel mask: %X",
              CHANNEL_MASK_FROM_AUDIO_CONFIGURATION(m_StreamConfig.audioConfiguration));

  m_FormatList = {0x8000, 0x2000, 0x0800, 0x0200, 0x4000, 0x1000, 0x0400, 0x0100, 0x0004, 0x0001};
  switch (prefs.videoCodecConfig) {
  case StreamingPreferences::VCC_FORCE_H264:
    m_FormatList.removeIf([](int format) { return format >= 0x10; });
    break;
  case StreamingPreferences::VCC_FORCE_HEVC:
  case StreamingPreferences::VCC_FORCE_HEVC_HDR_DEPRECATED:
    removeFormats(m_FormatList, ~VIDEO_FORMAT_MASK_H265);
    break;
  case StreamingPreferences::VCC_FORCE_AV1:
    removeFormats(m_FormatList, ~(VIDEO_FORMAT_MASK_AV1 | VIDEO_FORMAT_MASK_H265));
    break;
  case StreamingPreferences::VCC_AUTO: {
    applyAutoCodecOrder(testWindow);
    const QList<int> version = NvHTTP::parseQuad(m_Computer->gfeVersion);
    if (version.isEmpty() || version[0] < 3 || (version[0] == 3 && (version.size() < 2 || version[1] <= 10))) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Disabling HEVC on macOS due to old GFE version");
      removeFormats(m_FormatList, VIDEO_FORMAT_MASK_H265);
    }
    break;
  }
  }

  if (prefs.enableYUV444) {
    demoteFormats(m_FormatList, ~VIDEO_FORMAT_MASK_YUV444);
  } else {
    removeFormats(m_FormatList, VIDEO_FORMAT_MASK_YUV444);
  }
  if (prefs.enableHdr) {
    demoteFormats(m_FormatList, ~VIDEO_FORMAT_MASK_10BIT);
  } else {
    removeFormats(m_FormatList, VIDEO_FORMAT_MASK_10BIT);
  }

  if (prefs.windowMode != StreamingPreferences::WM_FULLSCREEN &&
      prefs.windowMode != StreamingPreferences::WM_FULLSCREEN_DESKTOP && WMUtils::isGpuSlow()) {
    m_FullScreenMode = SDL_WINDOW_FULLSCREEN;
  } else if (prefs.windowMode != StreamingPreferences::WM_FULLSCREEN && WMUtils::isRunningDesktopEnvironment()) {
    m_FullScreenMode = SDL_WINDOW_FULLSCREEN_DESKTOP;
  } else {
    m_FullScreenMode = envIntValue("I_WANT_BUGGY_FULLSCREEN") != 0 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
  }

  if (!validateLaunch(testWindow)) {
    SDL_DestroyWindow(testWindow);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  m_StreamConfig.supportedVideoFormats = m_FormatList.first();

  const bool populated = populateDecoderProperties(testWindow);
  SDL_DestroyWindow(testWindow);
  if (!populated) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

void Session::applyAutoCodecOrder(SDL_Window* testWindow)
{
  const StreamingPreferences& prefs = *m_Preferences;
  int hevcFormat = VIDEO_FORMAT_H265;
  if (prefs.enableYUV444) {
    hevcFormat = prefs.enableHdr ? VIDEO_FORMAT_H265_REXT10_444 : VIDEO_FORMAT_H265_REXT8_444;
  } else if (prefs.enableHdr) {
    hevcFormat = VIDEO_FORMAT_H265_MAIN10;
  }

  IVideoDecoder* probe = nullptr;
  const bool found = chooseDecoder(prefs.videoDecoderSelection, StreamingPreferences::RS_PROBE_ONLY, testWindow,
                                   hevcFormat, m_StreamConfig.width, m_StreamConfig.height, m_StreamConfig.fps,
                                   false, false, true, probe);
  const bool hardware = found && probe->isHardwareAccelerated();
  delete probe;

  // The steps of the automatic order: 4 demotes HEVC, 5 demotes AV1.
  bool demoteHevc = false;
  if (found) {
    demoteHevc = !hardware;
  } else if (!prefs.enableHdr) {
    demoteHevc = true;
  } else {
    removeFormats(m_FormatList, 0x0A00);
    const int av1Format = prefs.enableYUV444 ? VIDEO_FORMAT_AV1_HIGH10_444 : VIDEO_FORMAT_AV1_MAIN10;
    if (getDecoderAvailability(testWindow, prefs.videoDecoderSelection, av1Format, m_StreamConfig.width,
                               m_StreamConfig.height, m_StreamConfig.fps) != 0) {
      demoteHevc = true;
    } else {
      removeFormats(m_FormatList, 0xA000);
      const int hevc8 = prefs.enableYUV444 ? VIDEO_FORMAT_H265_REXT8_444 : VIDEO_FORMAT_H265;
      demoteHevc = getDecoderAvailability(testWindow, prefs.videoDecoderSelection, hevc8, m_StreamConfig.width,
                                          m_StreamConfig.height, m_StreamConfig.fps) != 2;
    }
  }

  if (demoteHevc) {
    if (prefs.videoDecoderSelection == StreamingPreferences::VDS_FORCE_SOFTWARE && prefs.enableHdr) {
      return;
    }
    demoteFormats(m_FormatList, VIDEO_FORMAT_MASK_H265);
    if (prefs.enableHdr) {
      return;
    }
  }
  demoteFormats(m_FormatList, VIDEO_FORMAT_MASK_AV1);
}

bool Session::populateDecoderProperties(SDL_Window* window)
{
  const StreamingPreferences& prefs = *m_Preferences;
  IVideoDecoder* decoder = nullptr;
  if (!chooseDecoder(prefs.videoDecoderSelection, prefs.rendererSelection, window, m_FormatList.first(),
                     m_StreamConfig.width, m_StreamConfig.height, m_StreamConfig.fps, false, false, true, decoder)) {
    return false;
  }

  m_VideoCallbacks.capabilities = decoder->getDecoderCapabilities();
  if ((m_VideoCallbacks.capabilities & CAPABILITY_PULL_RENDERER) == 0) {
    m_VideoCallbacks.submitDecodeUnit = drSubmitDecodeUnit;
  }

  bool isNumber = false;
  int value = envIntValue("COLOR_SPACE_OVERRIDE", &isNumber);
  if (isNumber) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Using colorspace override: %d", value);
    m_StreamConfig.colorSpace = value;
  } else {
    m_StreamConfig.colorSpace = decoder->getDecoderColorspace();
  }
  value = envIntValue("COLOR_RANGE_OVERRIDE", &isNumber);
  if (isNumber) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Using color range override: %d", value);
    m_StreamConfig.colorRange = value;
  } else {
    m_StreamConfig.colorRange = decoder->getDecoderColorRange();
  }

  if (decoder->isAlwaysFullScreen()) {
    m_FullScreen = true;
  }
  delete decoder;
  return true;
}

void Session::getWindowDimensions(int& x, int& y, int& width, int& height)
{
  int displayIndex = 0;
  if (m_Window != nullptr) {
    displayIndex = SDL_GetWindowDisplayIndex(m_Window);
  } else if (m_QtWindow != nullptr) {
    QScreen* screen = m_QtWindow->screen();
    if (screen == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Qt window is not associated with a QScreen!");
    } else {
      const QPoint corner = screen->geometry().topLeft();
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Qt UI screen is at (%d,%d)", corner.x(), corner.y());
      for (int i = 0; i < SDL_GetNumVideoDisplays(); i++) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) {
          SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetDisplayBounds(%d) failed: %s", i, SDL_GetError());
          continue;
        }
        if (bounds.x == corner.x() && bounds.y == corner.y()) {
          SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "SDL found matching display %d", i);
          displayIndex = i;
          break;
        }
      }
    }
  }
  if (displayIndex < 0) {
    displayIndex = 0;
  }

  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(displayIndex, &usable) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetDisplayUsableBounds() failed: %s", SDL_GetError());
    usable = SDL_Rect{0, 0, 0, 0};
  }

  width = m_StreamConfig.width;
  height = m_StreamConfig.height;
  auto scaleInto = [&](const SDL_Rect& bounds) {
    SDL_Rect src{0, 0, m_StreamConfig.width, m_StreamConfig.height};
    SDL_Rect dst{0, 0, static_cast<int>(bounds.w * 0.8f) & ~1, static_cast<int>(bounds.h * 0.8f) & ~1};
    StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
    if (!(m_StreamConfig.width < dst.w && m_StreamConfig.height < dst.h)) {
      width = dst.w;
      height = dst.h;
    }
  };
  if (usable.w != 0) {
    if (!(WMUtils::hasDisplayUsableBounds() && m_StreamConfig.width <= usable.w &&
          m_StreamConfig.height <= usable.h)) {
      scaleInto(usable);
    }
  } else {
    SDL_Rect full;
    if (SDL_GetDisplayBounds(displayIndex, &full) == 0) {
      scaleInto(full);
    }
  }
  x = y = static_cast<int>(SDL_WINDOWPOS_CENTERED_DISPLAY(displayIndex));
}
