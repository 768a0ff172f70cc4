#include "systemproperties.h"

#include "outsideendpoints.h"
#include "streaming/input/input.h"
#include "streaming/session.h"
#include "streamutils.h"
#include "wmutils.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMetaObject>
#include <QSysInfo>
#include <QVersionNumber>

#include <SDL.h>

namespace {

constexpr int k_MaxDimension = 8192;

QString friendlyArchName() {
  const QString arch = QSysInfo::currentCpuArchitecture();
  if (arch == QLatin1String("i386")) {
    return QStringLiteral("x86");
  }
  if (arch == QLatin1String("x86_64")) {
    return QStringLiteral("x64");
  }
  return arch.toUpper();
}

// Rates a little off the common ones are those rates, as the user knows them.
int snapRefreshRate(int rate) {
  if (rate >= 58 && rate <= 62) {
    return 60;
  }
  if (rate >= 28 && rate <= 32) {
    return 30;
  }
  return rate;
}

} // namespace

SystemPropertyQueryThread::SystemPropertyQueryThread(SystemProperties* parent)
    : QThread(parent), m_Me(parent) {}

void SystemPropertyQueryThread::run() {
  // SDL's per-thread error text goes with this thread.
  StreamUtils::releaseSdlStorageAtThreadEnd();

  bool hardwareAccelerated = false;
  bool alwaysFullScreen = false;
  bool hdrSupported = false;
  QSize maxResolution(-1, -1);
  Session::getDecoderInfo(m_Me->m_TestWindow, hardwareAccelerated, alwaysFullScreen, hdrSupported,
                          maxResolution);

  QMetaObject::invokeMethod(m_Me, "updateDecoderProperties", Qt::QueuedConnection,
                            Q_ARG(bool, hardwareAccelerated), Q_ARG(bool, alwaysFullScreen),
                            Q_ARG(QSize, maxResolution), Q_ARG(bool, hdrSupported));
}

SystemProperties::SystemProperties()
    : isRunningWayland(WMUtils::isRunningWayland()),
      isRunningXWayland(isRunningWayland &&
                        QGuiApplication::platformName() == QLatin1String("xcb")),
      isWow64(false), friendlyNativeArchName(friendlyArchName()),
      hasDesktopEnvironment(WMUtils::isRunningDesktopEnvironment()),
      hasBrowser(hasDesktopEnvironment), hasDiscordIntegration(true),
      versionString(QStringLiteral("6.2.0")),
      usesMaterial3Theme(QLibraryInfo::version() >= QVersionNumber(6, 5, 0)), isDarwin(true),
      hasHardwareAcceleration(true), rendererAlwaysFullScreen(false), maximumResolution(0, 0),
      supportsHdr(true) {}

SystemProperties::~SystemProperties() {
  // The probe reads this object's test window until it is done.
  if (m_QueryThread != nullptr) {
    m_QueryThread->wait();
  }
  // Gone before the results arrived: their delivery, which would close the window and
  // release the video subsystem, is dropped with this object.
  if (m_TestWindow != nullptr) {
    SDL_DestroyWindow(m_TestWindow);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void SystemProperties::startAsyncLoad() {
  if (m_QueryThread != nullptr) {
    return;
  }

  unmappedGamepads = SdlInputHandler::getUnmappedGamepads();
  if (!unmappedGamepads.isEmpty()) {
    emit unmappedGamepadsChanged();
  }

  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_VIDEO) failed: %s",
                 SDL_GetError());
    return;
  }

  m_TestWindow = StreamUtils::createTestWindow();
  if (m_TestWindow == nullptr) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "Failed to create window for hardware decode test: %s", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return;
  }

  refreshDisplays();

  m_QueryThread = new SystemPropertyQueryThread(this);
  m_QueryThread->setObjectName(QStringLiteral("System Properties Async Query Thread"));
  m_QueryThread->start(QThread::InheritPriority);
}

void SystemProperties::waitForAsyncLoad() {
  if (m_QueryThread != nullptr) {
    m_QueryThread->wait();
  }
}

void SystemProperties::updateDecoderProperties(bool hasHardwareAcceleration,
                                               bool rendererAlwaysFullScreen,
                                               QSize maximumResolution, bool supportsHdr) {
  if (hasHardwareAcceleration != this->hasHardwareAcceleration) {
    this->hasHardwareAcceleration = hasHardwareAcceleration;
    emit hasHardwareAccelerationChanged();
  }
  if (rendererAlwaysFullScreen != this->rendererAlwaysFullScreen) {
    this->rendererAlwaysFullScreen = rendererAlwaysFullScreen;
    emit rendererAlwaysFullScreenChanged();
  }
  if (maximumResolution != this->maximumResolution) {
    this->maximumResolution = maximumResolution;
    emit maximumResolutionChanged();
  }
  if (supportsHdr != this->supportsHdr) {
    this->supportsHdr = supportsHdr;
    emit supportsHdrChanged();
  }

  SDL_DestroyWindow(m_TestWindow);
  m_TestWindow = nullptr;
  // Balances the start made by startAsyncLoad.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SystemProperties::refreshDisplays() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_VIDEO) failed: %s",
                 SDL_GetError());
    return;
  }

  monitorNativeResolutions.clear();
  monitorSafeAreaResolutions.clear();
  monitorRefreshRates.clear();

  for (int displayIndex = 0; displayIndex < SDL_GetNumVideoDisplays(); displayIndex++) {
    SDL_DisplayMode nativeMode;
    SDL_Rect safeArea;
    if (!StreamUtils::getNativeDesktopMode(displayIndex, &nativeMode, &safeArea)) {
      continue;
    }

    // The lists are read by position, so a display left out of one is left out of all three:
    // otherwise one display's size would pair with another's rate.
    if (nativeMode.w > k_MaxDimension || nativeMode.h > k_MaxDimension) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Skipping resolution over 8K: %dx%d", nativeMode.w,
                  nativeMode.h);
      continue;
    }
    monitorNativeResolutions.append(QRect(0, 0, nativeMode.w, nativeMode.h));
    monitorSafeAreaResolutions.append(QRect(0, 0, safeArea.w, safeArea.h));

    int refreshRate = nativeMode.refresh_rate;
    for (int modeIndex = 0; modeIndex < SDL_GetNumDisplayModes(displayIndex); modeIndex++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(displayIndex, modeIndex, &mode) == 0 && mode.w == nativeMode.w &&
          mode.h == nativeMode.h && mode.refresh_rate > refreshRate) {
        refreshRate = mode.refresh_rate;
      }
    }
    monitorRefreshRates.append(snapRefreshRate(refreshRate));
  }

  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

QRect SystemProperties::getNativeResolution(int displayIndex) {
  return monitorNativeResolutions.value(displayIndex);
}

QRect SystemProperties::getSafeAreaResolution(int displayIndex) {
  return monitorSafeAreaResolutions.value(displayIndex);
}

int SystemProperties::getRefreshRate(int displayIndex) {
  return monitorRefreshRates.value(displayIndex);
}

QString SystemProperties::wikiPageUrl(const QString& page) const {
  return OutsideEndpoints::wikiPageUrl(page).toString();
}

QString SystemProperties::communityChatUrl() const {
  return OutsideEndpoints::communityChatUrl().toString();
}
