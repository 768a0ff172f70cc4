#include "clilistapps.h"

#include "boxartmanager.h"
#include "computermanager.h"
#include "computerseeker.h"
#include "nvapp.h"
#include "nvcomputer.h"
#include "nvhttp.h"

#include <QCoreApplication>
#include <QReadLocker>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace CliListApps {

namespace {

enum State { StepIdle, StepSeeking, StepListing, StepFailed };

enum EventType { EventHostFound, EventTimeout, EventExecute };

struct Event {
  explicit Event(EventType type) : type(type) {}
  EventType type;
  ComputerManager* computerManager = nullptr;
  NvComputer* computer = nullptr;
};

constexpr int k_SeekTimeoutMs = 30000;

void writeLine(FILE* stream, const QString& text)
{
  std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
  std::fflush(stream);
}

// A CSV field between double quotes: a quote inside it is doubled, so every CSV reader gets
// the text back whole.
QByteArray quotedField(const QString& text)
{
  QByteArray field = text.toLocal8Bit();
  field.replace("\"", "\"\"");
  return '"' + field + '"';
}

// Ends the event loop behind the events already posted: the network threads of a finished
// request post their last events to this thread, which must be delivered before the end.
void endEventLoop(int code)
{
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

const char* flag(bool value)
{
  return value ? "true" : "false";
}

} // namespace

class LauncherPrivate {
public:
  LauncherPrivate(Launcher* owner, QString computerName, ListCommandLineParser parser)
      : m_Owner(owner), m_ComputerName(std::move(computerName)), m_Parser(std::move(parser))
  {
  }

  void handleEvent(const Event& event);
  bool isExecuted() const { return m_State != StepIdle; }

private:
  void listApps();
  void printApps(QList<NvApp>& apps);

  Launcher* m_Owner;
  ComputerManager* m_ComputerManager = nullptr;
  QString m_ComputerName;
  ComputerSeeker* m_ComputerSeeker = nullptr;
  BoxArtManager* m_BoxArtManager = nullptr;
  NvComputer* m_Computer = nullptr;
  int m_State = StepIdle;
  ListCommandLineParser m_Parser;
};

void LauncherPrivate::handleEvent(const Event& event)
{
  switch (event.type) {
  case EventExecute:
    if (m_State != StepIdle) {
      return;
    }
    m_State = StepSeeking;
    m_ComputerManager = event.computerManager;
    m_ComputerSeeker = new ComputerSeeker(m_ComputerManager, m_ComputerName, m_Owner);
    QObject::connect(m_ComputerSeeker, &ComputerSeeker::computerFound, m_Owner, &Launcher::onComputerFound);
    QObject::connect(m_ComputerSeeker, &ComputerSeeker::errorTimeout, m_Owner, &Launcher::onComputerSeekTimeout);
    m_ComputerSeeker->start(k_SeekTimeoutMs);
    m_BoxArtManager = new BoxArtManager(m_Owner);
    if (m_Parser.isVerbose()) {
      writeLine(stdout, QObject::tr("Establishing connection to PC..."));
    }
    break;
  case EventTimeout:
    if (m_State != StepSeeking) {
      return;
    }
    // Untranslated: scripts read it.
    writeLine(stderr, QStringLiteral("Failed to connect to %1").arg(m_ComputerName));
    endEventLoop(-1);
    break;
  case EventHostFound: {
    if (m_State != StepSeeking) {
      return;
    }
    QString name;
    bool paired = false;
    {
      QReadLocker locker(&event.computer->lock);
      name = event.computer->name;
      paired = event.computer->pairingState == NvComputer::Paired;
    }
    if (!paired) {
      m_State = StepFailed;
      writeLine(stderr,
                QObject::tr("Computer %1 has not been paired. Please open Farrowick to pair before retrieving games list.")
                    .arg(name));
      endEventLoop(-1);
      return;
    }
    m_State = StepListing;
    m_Computer = event.computer;
    if (m_Parser.isVerbose()) {
      writeLine(stdout, QObject::tr("Loading app list..."));
    }
    listApps();
    break;
  }
  }
}

void LauncherPrivate::listApps()
{
  QList<NvApp> apps;
  try {
    NvHTTP http(m_Computer, nullptr);
    apps = http.getAppList();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    endEventLoop(1);
    return;
  }
  printApps(apps);
  // The covers asked for download in the background: their pool ends with their manager, so
  // they are in the cache before the program tears the application down.
  delete m_BoxArtManager;
  m_BoxArtManager = nullptr;
  endEventLoop(0);
}

void LauncherPrivate::printApps(QList<NvApp>& apps)
{
  if (!m_Parser.isPrintCSV()) {
    for (const NvApp& app : apps) {
      writeLine(stdout, app.name);
    }
    return;
  }
  std::fprintf(stdout, "Name, ID, HDR Support, App Collection Game, Hidden, Direct Launch, Boxart URL\n");
  for (NvApp& app : apps) {
    const QUrl boxArt = m_BoxArtManager->loadBoxArt(m_Computer, app);
    std::fprintf(stdout, "%s,%d,%s,%s,%s,%s,%s\n", quotedField(app.name).constData(), app.id,
                 flag(app.hdrSupported), flag(app.isAppCollectorGame), flag(app.hidden), flag(app.directLaunch),
                 quotedField(boxArt.toDisplayString()).constData());
  }
  std::fflush(stdout);
}

Launcher::Launcher(QString computer, ListCommandLineParser parser, QObject* parent)
    : QObject(parent), m_Private(new LauncherPrivate(this, std::move(computer), std::move(parser)))
{
}

Launcher::~Launcher()
{
  delete m_Private;
}

void Launcher::execute(ComputerManager* manager)
{
  Event event(EventExecute);
  event.computerManager = manager;
  m_Private->handleEvent(event);
}

bool Launcher::isExecuted() const
{
  return m_Private->isExecuted();
}

void Launcher::onComputerFound(NvComputer* computer)
{
  Event event(EventHostFound);
  event.computer = computer;
  m_Private->handleEvent(event);
}

void Launcher::onComputerSeekTimeout()
{
  m_Private->handleEvent(Event(EventTimeout));
}

} // namespace CliListApps
