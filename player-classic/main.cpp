// tallowfen-player: the classic player. Three ways in: `capabilities` and `identity` run
// windowless and write one line; everything else (the `stream` command, or no command) takes
// the GUI path with its log file, signal handling, settings, identity and the player window.

#include "displayloss.h"
#include "guistartup.h"
#include "identitymanager.h"
#include "playerlauncher.h"
#include "playerlog.h"
#include "playeroptions.h"
#include "playersignals.h"
#include "playerstatus.h"
#include "streaming/video/envinteger.h"
#include "streaming/video/mediaprobe.h"
#include "streamingpreferences.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSslCertificate>
#include <QStringList>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int k_CapabilitiesDeadlineMs = 3000;

void emitIdentityEvent(const QString& identityDir)
{
  QJsonObject identity;
  identity.insert(QStringLiteral("cert"), IdentityManager::certificatePath(identityDir));
  identity.insert(QStringLiteral("uniqueid"), IdentityManager::get()->getUniqueId());
  identity.insert(QStringLiteral("created"), IdentityManager::createdNewIdentity());
  PlayerStatus::emitEvent("identity", identity);
}

int runCapabilities(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  PlayerOptions options;
  QString error;
  if (!options.parse(QCoreApplication::arguments(), &error)) {
    PlayerStatus::emitError(PlayerStatus::ExitBadArgs, error);
    return PlayerStatus::ExitBadArgs;
  }
  int deadline = k_CapabilitiesDeadlineMs;
  // Tests on a loaded machine give the real probe longer.
  envInteger("TALLOWFEN_PLAYER_PROBE_DEADLINE_MS", deadline);
  MediaProbe::printCapabilities(PlayerOptions::capabilitiesJson(), deadline);
  return 0;
}

int runIdentity(int argc, char* argv[])
{
  QCoreApplication app(argc, argv);
  PlayerOptions options;
  QString error;
  if (!options.parse(QCoreApplication::arguments(), &error)) {
    PlayerStatus::emitError(PlayerStatus::ExitBadArgs, error);
    return PlayerStatus::ExitBadArgs;
  }
  if (!IdentityManager::useDirectory(options.identityDir, &error)) {
    PlayerStatus::emitError(PlayerStatus::ExitIdentity, error);
    return PlayerStatus::ExitIdentity;
  }
  emitIdentityEvent(options.identityDir);
  return 0;
}

// The command line as Qt's own arguments() would give it.
QStringList argumentList(int argc, char* argv[])
{
  QStringList arguments;
  for (int i = 0; i < argc; i++) {
    arguments.append(QString::fromLocal8Bit(argv[i]));
  }
  return arguments;
}

// The GUI path, in its fixed order; every return destroys what was made, in reverse order.
int runGui(int argc, char* argv[])
{
  // The options are read before the GUI toolkit sees the command line: its X11 platform takes
  // words it knows ("-name", "-display", "-title", with one dash or two) out of the arguments
  // with their values, so `--name Den` would lose its value to the toolkit and name nothing.
  auto options = std::make_unique<PlayerOptions>();
  QString error;
  if (!options->parse(argumentList(argc, argv), &error)) {
    PlayerStatus::emitError(PlayerStatus::ExitBadArgs, error);
    const QByteArray usage = PlayerOptions::usage().toLocal8Bit();
    std::fwrite(usage.constData(), 1, static_cast<size_t>(usage.size()), stderr);
    std::fflush(stderr);
    return PlayerStatus::ExitBadArgs;
  }
  // Without a command the window only points to the app; with no display nobody could close
  // it, and nothing of the run (log, settings, identity) is worth keeping.
  if (options->command == PlayerOptions::CommandNone && !startup::hasDisplay()) {
    PlayerStatus::emitError(PlayerStatus::ExitBadArgs,
                            QStringLiteral("No command and no display: nothing to do (see --help)"));
    return PlayerStatus::ExitBadArgs;
  }

  if (!startup::prepareGuiPath()) {
    return -1;
  }

  // The toolkit gets the program's name alone: every other argument was the player's.
  int toolkitArgc = 1;
  char* toolkitArgv[] = {argv[0], nullptr};
  auto app = std::make_unique<QGuiApplication>(toolkitArgc, toolkitArgv);
  startup::setUpGuiApplication();
  const startup::GuiPathEnd pathEnd;
  DisplayLoss::install();

  startup::logSdlVersions();

  StreamingPreferences* prefs = StreamingPreferences::get();
  prefs->retranslate();

  startup::adoptPlatform();

  startup::registerQmlTypes();

  auto serverCert = std::make_unique<QSslCertificate>();
  const auto endEarly = [&](int code) {
    PlayerLog::shutDown();
    serverCert.reset();
    options.reset();
    app.reset();
    return code;
  };

  if (options->command == PlayerOptions::CommandStream) {
    if (!IdentityManager::useDirectory(options->identityDir, &error)) {
      PlayerStatus::emitError(PlayerStatus::ExitIdentity, error);
      return endEarly(PlayerStatus::ExitIdentity);
    }
    if (IdentityManager::createdNewIdentity()) {
      emitIdentityEvent(options->identityDir);
    }

    QFile certFile(options->serverCert);
    if (certFile.open(QIODevice::ReadOnly)) {
      *serverCert = QSslCertificate(certFile.readAll(), QSsl::Pem);
    }
    if (serverCert->isNull()) {
      PlayerStatus::emitError(PlayerStatus::ExitIdentity,
                              QStringLiteral("Unable to read the host certificate (PEM) from %1").arg(options->serverCert));
      return endEarly(PlayerStatus::ExitIdentity);
    }
  }

  IdentityManager::get();

  startup::setUpQuickControls();

  auto engine = std::make_unique<QQmlApplicationEngine>();

  PlayerLauncher* launcher = nullptr;
  if (options->command == PlayerOptions::CommandStream) {
    launcher = new PlayerLauncher(*options, *serverCert, prefs, app.get());
    // The launcher decides when the process ends, not the last window's close.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    setSignalLauncher(launcher);
    DisplayLoss::setLauncher(launcher);
    if (options->controlStdin) {
      launcher->startStdinControl();
    }
  }

  engine->rootContext()->setContextProperty(QStringLiteral("launcher"), launcher);
  engine->load(QUrl(QStringLiteral("qrc:/gui/PlayerMain.qml")));
  if (engine->rootObjects().isEmpty()) {
    PlayerStatus::emitError(PlayerStatus::ExitInternal, QStringLiteral("Unable to load the Player window"));
    engine.reset();
    return endEarly(PlayerStatus::ExitInternal);
  }

  int result = QGuiApplication::exec();
  startup::keepGlDriversLoaded();
  if (launcher != nullptr) {
    launcher->finishOnApplicationExit();
    result = launcher->exitCode();
  }

  QThreadPool::globalInstance()->waitForDone(startup::k_ThreadPoolShutdownMs);
  PlayerLog::shutDown();
  engine.reset();
  // The scene graph hands its last textures and images to deleteLater; no loop runs them now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  serverCert.reset();
  options.reset();
  // The signal thread outlives the launcher that the application owns.
  setSignalLauncher(nullptr);
  DisplayLoss::setLauncher(nullptr);
  app.reset();
  return result;
}

} // namespace

int main(int argc, char* argv[])
{
  startup::startProcess();

  if (argc > 1 && std::strcmp(argv[1], "capabilities") == 0) {
    return runCapabilities(argc, argv);
  }
  if (argc > 1 && std::strcmp(argv[1], "identity") == 0) {
    return runIdentity(argc, argv);
  }
  return runGui(argc, argv);
}
