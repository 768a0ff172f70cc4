// The shared controls' and the stream pages' Qt Quick tests: one private X server for the
// process, a private home, the system facts registered as the entry registers them, a recording
// stand-in for the gamepad navigation, stand-ins for the host list and for a session whose
// signals a test raises itself, and a recording `xdg-open` first on PATH in place of the system
// browser. The settings page's cases (TP_SETTINGS_STAND_INS set) get the real preferences and
// stand-ins for the machine's displays and for the host list's polling.

#include "path.h"
#include "settings_stand_ins.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "support.h"
#include "systemproperties.h"
#include "tlsexit.h"
#include "x_session.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QQuickStyle>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQuickTest/quicktest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__) || defined(TF_UNDER_ADDRESS_SANITIZER)
// The X client libraries, the D-Bus connection and Qt Quick's caches keep data they never
// free; those allocations are the libraries', not ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libX11.so\nleak:libxcb\nleak:libdbus-1.so\nleak:libSDL2-2.0.so\n"
         "leak:libQt6Quick.so\nleak:libQt6Qml.so\nleak:libQt6XcbQpa.so\nleak:libfontconfig\n"
         "leak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\nleak:libLLVM\nleak:libglapi.so\n";
}
#endif

// Qt unloads plugins it loaded only to look into them, and others while the process ends,
// before the leak checker runs: what a plugin still held in its own globals would then count as
// leaked, with no name to suppress it by. Here no library is ever unloaded.
extern "C" int dlclose(void*) { return 0; }

namespace {

// What the pages would ask of the gamepad navigation, kept for the tests to read; a test sets
// how many gamepads are connected.
class recording_navigation_t : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList uiNavModes READ uiNavModes NOTIFY uiNavModesChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(int connectedGamepads MEMBER m_ConnectedGamepads)

public:
  QVariantList uiNavModes() const { return m_UiNavModes; }
  bool enabled() const { return m_Enabled; }

  Q_INVOKABLE void setUiNavMode(bool settingsMode) {
    m_UiNavModes.append(settingsMode);
    emit uiNavModesChanged();
  }
  Q_INVOKABLE void clear() {
    m_UiNavModes.clear();
    emit uiNavModesChanged();
  }
  Q_INVOKABLE void enable() { setEnabled(true); }
  Q_INVOKABLE void disable() { setEnabled(false); }
  Q_INVOKABLE void notifyWindowFocus(bool) {}
  Q_INVOKABLE int getConnectedGamepads() { return m_ConnectedGamepads; }

signals:
  void uiNavModesChanged();
  void enabledChanged();

private:
  void setEnabled(bool enabled) {
    if (enabled != m_Enabled) {
      m_Enabled = enabled;
      emit enabledChanged();
    }
  }

  QVariantList m_UiNavModes;
  bool m_Enabled = true;
  int m_ConnectedGamepads = 0;
};

// The host list as the quit page hears it: a test raises its quit report.
class stand_in_host_list_t : public QObject {
  Q_OBJECT

signals:
  void quitAppCompleted(QVariant error);
  // The hosts page's report of a manual add; a test raises it.
  void computerAddCompleted(QVariant success, QVariant detectedPortBlocking);
};

// A session that streams nothing: it counts what the stream page asks of it, and a test raises
// its signals. The initialization's outcome, and an error it reports, are the test's to set.
class stand_in_session_t : public Session {
  Q_OBJECT
  Q_PROPERTY(bool initializeResult MEMBER m_InitializeResult)
  Q_PROPERTY(QString initializeError MEMBER m_InitializeError)
  Q_PROPERTY(int initializeCalls READ initializeCalls NOTIFY callsChanged)
  Q_PROPERTY(int startCalls READ startCalls NOTIFY callsChanged)
  Q_PROPERTY(QQuickWindow* initializedWith READ initializedWith NOTIFY callsChanged)

public:
  explicit stand_in_session_t(QObject* parent = nullptr) : Session(parent) {}

  int initializeCalls() const { return m_InitializeCalls; }
  int startCalls() const { return m_StartCalls; }
  QQuickWindow* initializedWith() const { return m_InitializedWith; }

  Q_INVOKABLE bool initialize(QQuickWindow* qtWindow) {
    m_InitializeCalls++;
    m_InitializedWith = qtWindow;
    emit callsChanged();
    if (!m_InitializeError.isEmpty()) {
      emit displayLaunchError(m_InitializeError);
    }
    return m_InitializeResult;
  }
  Q_INVOKABLE void start() {
    m_StartCalls++;
    emit callsChanged();
  }

signals:
  void callsChanged();

private:
  bool m_InitializeResult = true;
  QString m_InitializeError;
  int m_InitializeCalls = 0;
  int m_StartCalls = 0;
  QQuickWindow* m_InitializedWith = nullptr;
};

// The tests' view of the machine: the addresses the browser was asked to open, and the wiki
// setting as a user would write it into the settings store.
class harness_t : public QObject {
  Q_OBJECT

public:
  explicit harness_t(QString browserLog) : m_BrowserLog(std::move(browserLog)) {}

  Q_INVOKABLE QStringList openedUrls() const {
    QFile log(m_BrowserLog);
    if (!log.open(QIODevice::ReadOnly)) {
      return {};
    }
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  Q_INVOKABLE void forgetOpenedUrls() { QFile::remove(m_BrowserLog); }

  Q_INVOKABLE void setWiki(const QString& address) {
    QSettings settings;
    if (address.isEmpty()) {
      settings.remove(QStringLiteral("documentationwiki"));
    } else {
      settings.setValue(QStringLiteral("documentationwiki"), address);
    }
    settings.sync();
  }

private:
  QString m_BrowserLog;
};

class setup_t : public QObject {
  Q_OBJECT

public:
  explicit setup_t(harness_t* harness) : m_Harness(harness) {}

public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->rootContext()->setContextProperty(QStringLiteral("harness"), m_Harness);
  }

private:
  harness_t* m_Harness;
};

// A stand-in browser: appends each address it is given to the log.
bool installRecordingBrowser(const tp_test::TempDir& home, std::string* log) {
  const std::string bin = home.file("bin");
  mkdir(bin.c_str(), 0700);
  *log = home.file("opened-urls");
  const std::string script = bin + "/xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << *log << "'\n";
    if (!out) {
      return false;
    }
  }
  chmod(script.c_str(), 0700);
  const char* path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  return true;
}

} // namespace

int main(int argc, char** argv) {
  keepTlsStateUntilProcessEnd();

  const tp_test::TempDir& home = tp_test::usePrivateHome();
  std::string browserLog;
  if (!installRecordingBrowser(home, &browserLog)) {
    std::fprintf(stderr, "cannot write the stand-in browser\n");
    return 1;
  }
  const std::string runtime = home.file("runtime");
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  tf::testsupport::x_session_t x({.width = 1280, .height = 800, .window_manager = false});
  if (!x.ok()) {
    std::fprintf(stderr, "no X server: %s\n", x.error().c_str());
    return 1;
  }
  x.use_as_default();

  QCoreApplication::setOrganizationName(QStringLiteral("Tallowfen"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("tallowfen.invalid"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowfen Player"));
  QGuiApplication app(argc, argv);
  Path::initialize(false);
  QQuickStyle::setStyle(QStringLiteral("Material"));

  const bool settingsStandIns = qEnvironmentVariableIsSet("TP_SETTINGS_STAND_INS");
  if (settingsStandIns) {
    qmlRegisterSingletonType<tp_settings_test::stand_in_machine_t>(
        "SystemProperties", 1, 0, "SystemProperties",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new tp_settings_test::stand_in_machine_t(); });
    qmlRegisterSingletonType<tp_settings_test::polling_host_list_t>(
        "ComputerManager", 1, 0, "ComputerManager",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new tp_settings_test::polling_host_list_t(); });
    qmlRegisterSingletonType<tp_settings_test::store_reader_t>(
        "SettingsStore", 1, 0, "SettingsStore",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new tp_settings_test::store_reader_t(); });
  } else {
    qmlRegisterSingletonType<SystemProperties>("SystemProperties", 1, 0, "SystemProperties",
                                               [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                 return new SystemProperties();
                                               });
  }
  qmlRegisterSingletonType<StreamingPreferences>("StreamingPreferences", 1, 0, "StreamingPreferences",
                                                 [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                                   StreamingPreferences* prefs = StreamingPreferences::get(engine);
                                                   QQmlEngine::setObjectOwnership(prefs, QQmlEngine::CppOwnership);
                                                   return prefs;
                                                 });
  qmlRegisterSingletonType<recording_navigation_t>("SdlGamepadKeyNavigation", 1, 0, "SdlGamepadKeyNavigation",
                                                   [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                     return new recording_navigation_t();
                                                   });

  if (!settingsStandIns) {
    qmlRegisterSingletonType<stand_in_host_list_t>("ComputerManager", 1, 0, "ComputerManager",
                                                   [](QQmlEngine*, QJSEngine*) -> QObject* {
                                                     return new stand_in_host_list_t();
                                                   });
  }
  qmlRegisterUncreatableType<Session>("Session", 1, 0, "Session", QStringLiteral("Session cannot be created from QML"));
  qmlRegisterType<stand_in_session_t>("SegueStandIns", 1, 0, "StandInSession");

  harness_t harness(QString::fromStdString(browserLog));
  setup_t setup(&harness);
  return quick_test_main_with_setup(argc, argv, "controls", TP_CONTROLS_TEST_DIR, &setup);
}

#include "controls_test_main.moc"
