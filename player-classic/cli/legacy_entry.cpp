#include "legacy_entry.h"

#include "clilistapps.h"
#include "clipair.h"
#include "cliquitstream.h"
#include "clistartstream.h"
#include "commandlineparser.h"
#include "computermanager.h"
#include "displayloss.h"
#include "globalcommandlineparser.h"
#include "guistartup.h"
#include "identitymanager.h"
#include "listcommandlineparser.h"
#include "paircommandlineparser.h"
#include "playerlog.h"
#include "quitcommandlineparser.h"
#include "streamcommandlineparser.h"
#include "streamingpreferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariant>

#include <memory>

namespace legacy {
namespace {

constexpr const char* k_MainWindowFile = ":/gui/main.qml";
constexpr const char* k_MainWindowUrl = "qrc:/gui/main.qml";

// What the main window starts with: its first page (none for list, which prints and ends) and
// whether the window itself runs the interactive start.
struct WindowStart {
  QUrl initialView;
  bool isGuiLaunch = false;
  QObject* launcher = nullptr;
};

// The launcher hooks: each action's launcher is made here from the values its parser read,
// as a child of the application, and the window reaches it as `launcher`. A hook without a
// launcher gives none.
QObject* makeQuitLauncher(const QString& host, QObject* parent)
{
  return new CliQuitStream::Launcher(host, parent);
}

QObject* makePairLauncher(const QString& host, const QString& predefinedPin, QObject* parent)
{
  return new CliPair::Launcher(host, predefinedPin, parent);
}

QObject* makeListLauncher(const QString& host, const ListCommandLineParser& parser, QObject* parent)
{
  return new CliListApps::Launcher(host, parser, parent);
}

// The stream action's own parser reads the arguments into the preferences here, before its
// launcher is made.
QObject* makeStreamLauncher(const QStringList& arguments, StreamingPreferences* preferences, QObject* parent)
{
  StreamCommandLineParser parser;
  parser.parse(arguments, preferences);
  return new CliStartStream::Launcher(parser.getHost(), parser.getAppName(), preferences, parent);
}

// Runs the mode's parser (which ends the process on help, version or an error) and makes its
// launcher.
WindowStart startFor(LaunchMode mode, const QStringList& arguments, StreamingPreferences* preferences,
                     QObject* parent)
{
  WindowStart start;
  switch (mode) {
  case LM_NORMAL:
    start.initialView = QUrl(QStringLiteral("qrc:/gui/PcView.qml"));
    start.isGuiLaunch = true;
    break;
  case LM_STREAM:
    start.initialView = QUrl(QStringLiteral("qrc:/gui/CliStartStreamSegue.qml"));
    start.launcher = makeStreamLauncher(arguments, preferences, parent);
    break;
  case LM_QUIT: {
    QuitCommandLineParser parser;
    parser.parse(arguments);
    start.initialView = QUrl(QStringLiteral("qrc:/gui/CliQuitStreamSegue.qml"));
    start.launcher = makeQuitLauncher(parser.getHost(), parent);
    break;
  }
  case LM_PAIR: {
    PairCommandLineParser parser;
    parser.parse(arguments);
    start.initialView = QUrl(QStringLiteral("qrc:/gui/CliPair.qml"));
    start.launcher = makePairLauncher(parser.getHost(), parser.getPredefinedPin(), parent);
    break;
  }
  case LM_LIST: {
    ListCommandLineParser parser;
    parser.parse(arguments);
    start.launcher = makeListLauncher(parser.getHost(), parser, parent);
    break;
  }
  }
  return start;
}

// Runs the parsers alone, each of which ends the process on help, version or an error, so that
// their output comes before anything of the GUI path: the log's notice of its file, or its lines
// on standard error when the file cannot be made. The stream action reads into a scratch copy of
// the preferences that nothing keeps.
void checkArguments(int argc, char* argv[])
{
  const QCoreApplication checking(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  switch (GlobalCommandLineParser().parse(arguments)) {
  case LM_NORMAL:
    break;
  case LM_STREAM: {
    StreamingPreferences scratch;
    StreamCommandLineParser().parse(arguments, &scratch);
    break;
  }
  case LM_QUIT:
    QuitCommandLineParser().parse(arguments);
    break;
  case LM_PAIR:
    PairCommandLineParser().parse(arguments);
    break;
  case LM_LIST:
    ListCommandLineParser().parse(arguments);
    break;
  }
}

const char* actionName(LaunchMode mode)
{
  switch (mode) {
  case LM_NORMAL:
    return "normal start";
  case LM_STREAM:
    return "stream";
  case LM_QUIT:
    return "quit";
  case LM_PAIR:
    return "pair";
  case LM_LIST:
    return "list";
  }
  return "unknown";
}

} // namespace

int run(int argc, char* argv[])
{
  startup::startProcess();
  checkArguments(argc, argv);
  CommandLineParser::setWarningsShown(false);
  if (!startup::prepareGuiPath()) {
    return 255;
  }

  auto app = std::make_unique<QGuiApplication>(argc, argv);
  startup::setUpGuiApplication();
  const startup::GuiPathEnd pathEnd;
  DisplayLoss::install();

  startup::logSdlVersions();

  StreamingPreferences* prefs = StreamingPreferences::get();
  prefs->retranslate();

  startup::adoptPlatform();
  startup::registerQmlTypes();
  // The legacy flows pair with the identity of the settings store.
  IdentityManager::get();
  startup::setUpQuickControls();

  // The parsers may end the process: no QML engine exists yet whose heap would be left behind.
  const QStringList arguments = QCoreApplication::arguments();
  const LaunchMode mode = GlobalCommandLineParser().parse(arguments);
  const WindowStart start = startFor(mode, arguments, prefs, app.get());

  auto engine = std::make_unique<QQmlApplicationEngine>();
  const auto endEarly = [&](int code) {
    PlayerLog::shutDown();
    engine.reset();
    app.reset();
    return code;
  };
  if (mode != LM_NORMAL && start.launcher == nullptr) {
    qWarning() << "This build has no launcher for the" << actionName(mode) << "action";
    return endEarly(1);
  }

  // List prints and ends without a window: its launcher runs on the host list singleton once
  // the event loop runs, so that its exit code takes effect.
  if (mode == LM_LIST) {
    const int hostListType = qmlTypeId("ComputerManager", 1, 0, "ComputerManager");
    auto* manager = engine->singletonInstance<ComputerManager*>(hostListType);
    auto* launcher = qobject_cast<CliListApps::Launcher*>(start.launcher);
    if (manager == nullptr || launcher == nullptr) {
      qWarning() << "Unable to start the list action";
      return endEarly(1);
    }
    QMetaObject::invokeMethod(launcher, [launcher, manager] { launcher->execute(manager); }, Qt::QueuedConnection);
  } else {
    if (!QFile::exists(QLatin1String(k_MainWindowFile))) {
      qWarning() << "This build has no main window";
      return endEarly(1);
    }
    QQmlContext* context = engine->rootContext();
    context->setContextProperty(QStringLiteral("initialView"), start.initialView);
    context->setContextProperty(QStringLiteral("isGuiLaunch"), start.isGuiLaunch);
    context->setContextProperty(QStringLiteral("launcher"), start.launcher);
    engine->load(QUrl(QLatin1String(k_MainWindowUrl)));
    if (engine->rootObjects().isEmpty()) {
      qWarning() << "Unable to load the main window";
      return endEarly(1);
    }
  }

  const int result = QGuiApplication::exec();
  startup::keepGlDriversLoaded();

  QThreadPool::globalInstance()->waitForDone(startup::k_ThreadPoolShutdownMs);
  // The host list's polling threads may still log while they end: into the log, not onto
  // standard error, which the list action's output shares.
  engine.reset();
  PlayerLog::shutDown();
  // The scene graph hands its last textures and images to deleteLater; no loop runs them now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  app.reset();
  return result == -1 ? 255 : result;
}

} // namespace legacy
