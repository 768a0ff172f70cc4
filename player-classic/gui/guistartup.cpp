#include "guistartup.h"

#include "appmodel.h"
#include "autoupdatechecker.h"
#include "computermanager.h"
#include "computermodel.h"
#include "mainqueue.h"
#include "nvapp.h"
#include "path.h"
#include "playerlog.h"
#include "playersignals.h"
#include "sdlgamepadkeynavigation.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "systemproperties.h"
#include "threadsatexit.h"
#include "tlsexit.h"
#include "wmutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QStyleHints>
#include <QSurfaceFormat>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <string_view>

namespace {

// The maker's domain and the reverse-DNS identifier formed from it and the application name.
constexpr const char* k_OrganizationDomain = "tallowfen.invalid";
constexpr const char* k_AppId = "invalid.tallowfen.TallowfenPlayer";
constexpr const char* k_DisplayName = "Kestrove Player";

void setSdlHints()
{
  SDL_SetHint("SDL_TIMER_RESOLUTION", "0");
  SDL_SetHint("SDL_VIDEO_MINIMIZE_ON_FOCUS_LOSS", "0");
  SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
  SDL_SetHint("SDL_MOUSE_RELATIVE_SCALING", "0");
  SDL_SetHint("SDL_AUDIO_DEVICE_APP_NAME", k_DisplayName);
  SDL_SetHint("SDL_APP_NAME", k_DisplayName);
  SDL_SetHint("SDL_VIDEO_WAYLAND_EMULATE_MOUSE_WARP", "0");
  SDL_SetHint("SDL_INVALID_PARAM_CHECKS", "1");
  SDL_SetHint("SDL_WINDOWS_DETECT_DEVICE_HOTPLUG", "0");
  if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"))) {
    SDL_SetHint("SDL_VIDEO_WAYLAND_MODE_SCALING", "aspect");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The software Vulkan driver keeps caches for the life of the process. Once the Vulkan loader
// unloads it after the decoder probe, their roots are gone and the leak check at exit blames its
// blocks on an unknown module that no suppression can name, so sanitized builds keep it loaded.
void keepSoftwareVulkanLoaded()
{
  (void)dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_NODELETE);
}
#endif

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Qt Quick's scene graph keeps the logo's image and texture in caches that its global objects
// drop at exit without freeing them, the X11 platform's accessibility bus keeps its D-Bus
// connection, Mesa's software renderer keeps its compiler state, and the PulseAudio client
// library keeps allocations of its context past the audio output's end; they are the
// libraries', not ours.
// In the C locale (no LANG) libX11's _Xutf8TextListToTextProperty cannot convert the dash of
// the stream window's title and says so with a count instead of success; SDL's title setter
// then skips freeing the converted text. libX11 keeps no frame pointers, so the recorded
// stack ends in an unnamed function of libX11 and only the library's name can match it.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions()
{
  return "leak:QSGTexture::QSGTexture\nleak:QImageData::create\nleak:QPixmap::fromImage\n"
         "leak:ExternalRefCountData::getAndRef\nleak:libQt6Quick.so\nleak:libdbus-1.so\n"
         "leak:libLLVM\nleak:swrast_dri.so\nleak:libpulse.so\nleak:libpulsecommon\n"
         "leak:libX11.so.6\n";
}
#endif

namespace startup {

void startProcess()
{
  // A supervisor that closed our standard output must not kill us with the first status line;
  // write errors there are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  keepTlsStateUntilProcessEnd();

#if defined(__SANITIZE_ADDRESS__)
  keepSoftwareVulkanLoaded();
#endif
  SDL_SetMainReady();

  QCoreApplication::setApplicationVersion(QStringLiteral("6.2.0"));
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QLatin1String(k_OrganizationDomain));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
}

bool prepareGuiPath()
{
  installThreadEndWait();

  const bool portable = QFile::exists(QStringLiteral("portable.dat"));
  if (portable) {
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QDir::currentPath());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, QDir::currentPath());
  }
  Path::initialize(portable);

  if (qEnvironmentVariableIsEmpty("QML_DISK_CACHE_PATH")) {
    qputenv("QML_DISK_CACHE_PATH", Path::getQmlCacheDir().toUtf8());
  }

  PlayerLog::setUp();

  if (WMUtils::isRunningWindowManager()) {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  }

  bool forceGlesOk = false;
  const int forceGles = qEnvironmentVariableIntValue("FORCE_QT_GLES", &forceGlesOk);
  const bool useGles = forceGlesOk ? forceGles != 0
                                   : (WMUtils::isRunningProprietaryDriverX11() ||
                                      !WMUtils::supportsDesktopGLWithEGL());
  if (useGles) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGLES);
    QSurfaceFormat::setDefaultFormat(format);
  }

  SDL_SetHint("SDL_VIDEO_X11_FORCE_EGL", "1");
  qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
  qputenv("QT_SSL_USE_TEMPORARY_KEYCHAIN", "1");
  qputenv("QSG_RENDER_LOOP", "basic");

  // Every connection of the player goes direct, never through a system proxy.
  QNetworkProxyFactory::setUseSystemConfiguration(false);
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

  qRegisterMetaType<NvApp>("NvApp");

  SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", "1");
  SDL_SetHint("SDL_KMSDRM_REQUIRE_DRM_MASTER", "0");
  SDL_SetHint("SDL_WINDOWS_USE_D3D9EX", "1");

  if (SDL_InitSubSystem(SDL_INIT_TIMER) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_TIMER) failed: %s", SDL_GetError());
    PlayerLog::shutDown();
    return false;
  }
  atexit(SDL_Quit);

  setSdlHints();

  // The GUI application always has its platform where the player runs; on a machine with no
  // display server at all it renders off screen instead of aborting in the platform plugin.
  if (!hasDisplay()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  return true;
}

bool hasDisplay()
{
  return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void setUpGuiApplication()
{
  MainQueue::serveInQtLoop();
  QGuiApplication::setApplicationDisplayName(QLatin1String(k_DisplayName));
  QGuiApplication::styleHints()->setTabFocusBehavior(Qt::TabFocusAllControls);
  configureSignalHandlers();
}

GuiPathEnd::~GuiPathEnd()
{
  endSignalHandling();
  armThreadEndWait();
}

void logSdlVersions()
{
  SDL_version compiled;
  SDL_version linked;
  SDL_VERSION(&compiled);
  SDL_GetVersion(&linked);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Compiled with SDL %d.%d.%d", compiled.major, compiled.minor,
              compiled.patch);
  SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Running with SDL %d.%d.%d", linked.major, linked.minor, linked.patch);
  if (const char* sdl3 = SDL_GetHint("SDL3_VERSION")) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "SDL3 version: %s", sdl3);
  }
}

void adoptPlatform()
{
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb")) {
    qputenv("SDL_VIDEODRIVER", "x11");
  } else if (platform.startsWith(QLatin1String("wayland"))) {
    qInfo() << "Detected Wayland";
    qputenv("SDL_VIDEODRIVER", "wayland");
  } else if (platform == QLatin1String("eglfs") || platform == QLatin1String("linuxfb")) {
    qputenv("SDL_VIDEODRIVER", "kmsdrm");
  }

  QGuiApplication::setDesktopFileName(QLatin1String(k_AppId));
  qputenv("SDL_VIDEO_WAYLAND_WMCLASS", k_AppId);
  qputenv("SDL_VIDEO_X11_WMCLASS", k_AppId);
}

void registerQmlTypes()
{
  qmlRegisterType<ComputerModel>("ComputerModel", 1, 0, "ComputerModel");
  qmlRegisterType<AppModel>("AppModel", 1, 0, "AppModel");
  qmlRegisterUncreatableType<Session>("Session", 1, 0, "Session", QStringLiteral("Session cannot be created from QML"));
  qmlRegisterSingletonType<ComputerManager>("ComputerManager", 1, 0, "ComputerManager",
                                            [](QQmlEngine* qmlEngine, QJSEngine*) -> QObject* {
                                              return new ComputerManager(StreamingPreferences::get(qmlEngine));
                                            });
  qmlRegisterSingletonType<AutoUpdateChecker>("AutoUpdateChecker", 1, 0, "AutoUpdateChecker",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                return new AutoUpdateChecker();
                                              });
  qmlRegisterSingletonType<SystemProperties>("SystemProperties", 1, 0, "SystemProperties",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* {
                                               return new SystemProperties();
                                             });
  qmlRegisterSingletonType<SdlGamepadKeyNavigation>("SdlGamepadKeyNavigation", 1, 0, "SdlGamepadKeyNavigation",
                                                    [](QQmlEngine* qmlEngine, QJSEngine*) -> QObject* {
                                                      return new SdlGamepadKeyNavigation(
                                                          StreamingPreferences::get(qmlEngine));
                                                    });
  qmlRegisterSingletonType<StreamingPreferences>("StreamingPreferences", 1, 0, "StreamingPreferences",
                                                 [](QQmlEngine* qmlEngine, QJSEngine*) -> QObject* {
                                                   StreamingPreferences* prefs = StreamingPreferences::get(qmlEngine);
                                                   // The process-wide object outlives every engine.
                                                   QQmlEngine::setObjectOwnership(prefs, QQmlEngine::CppOwnership);
                                                   return prefs;
                                                 });
}

void setUpQuickControls()
{
  QQuickStyle::setStyle(QStringLiteral("Material"));
  qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
  if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_MATERIAL_ACCENT")) {
    qputenv("QT_QUICK_CONTROLS_MATERIAL_ACCENT", "Purple");
  }
  if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_MATERIAL_VARIANT")) {
    qputenv("QT_QUICK_CONTROLS_MATERIAL_VARIANT", "Dense");
  }
  if (!qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_MATERIAL_PRIMARY")) {
    qputenv("QT_QUICK_CONTROLS_MATERIAL_PRIMARY", "#3F51B5");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// Mesa unloads its GL driver when the display closes, before the leak check runs; kept loaded,
// the driver's own leaks keep its name and its suppression above applies to them.
void keepGlDriversLoaded()
{
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void*) {
        const std::string_view name(info->dlpi_name != nullptr ? info->dlpi_name : "");
        if (name.size() > 7 && name.substr(name.size() - 7) == "_dri.so") {
          dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        }
        return 0;
      },
      nullptr);
}
#else
void keepGlDriversLoaded() {}
#endif

} // namespace startup
