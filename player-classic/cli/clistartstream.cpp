#include "clistartstream.h"

#include "computermanager.h"
#include "computerseeker.h"
#include "nvapp.h"
#include "nvcomputer.h"
#include "streaming/session.h"

#include <QQmlEngine>
#include <QReadLocker>
#include <QTimer>

namespace CliStartStream {

namespace {

enum State { StepIdle, StepSeeking, StepSeekingApp, StepStartingApp, StepFailed };

enum EventType { EventQuitCompleted, EventQuitRequested, EventHostFound, EventHostUpdated, EventExecute, EventTimeout };

struct Event {
  explicit Event(EventType type) : type(type) {}
  EventType type;
  ComputerManager* computerManager = nullptr;
  NvComputer* computer = nullptr;
  QString errorMessage;
};

constexpr int k_SeekTimeoutMs = 30000;
constexpr int k_AppSeekTimeoutMs = 10000;

} // namespace

class LauncherPrivate {
public:
  LauncherPrivate(Launcher* owner, QString computerName, QString appName, StreamingPreferences* preferences)
      : m_Owner(owner), m_ComputerName(std::move(computerName)), m_AppName(std::move(appName)),
        m_Preferences(preferences), m_TimeoutTimer(new QTimer(owner))
  {
    m_TimeoutTimer->setSingleShot(true);
    QObject::connect(m_TimeoutTimer, &QTimer::timeout, owner, &Launcher::onTimeout);
  }

  void handleEvent(const Event& event);
  bool isExecuted() const { return m_State != StepIdle; }

private:
  void lookForApp();
  void releasePolling();

  Launcher* m_Owner;
  QString m_ComputerName;
  QString m_AppName;
  StreamingPreferences* m_Preferences;
  ComputerManager* m_ComputerManager = nullptr;
  ComputerSeeker* m_ComputerSeeker = nullptr;
  NvComputer* m_Computer = nullptr;
  int m_State = StepIdle;
  QTimer* m_TimeoutTimer;
  // The host list marks a quit done only from a state change that polling sees, and the seeker
  // stops polling once it found the host: polling is held from the request to its outcome.
  bool m_HoldsPolling = false;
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
    QObject::connect(m_ComputerSeeker, &ComputerSeeker::errorTimeout, m_Owner, &Launcher::onTimeout);
    m_ComputerSeeker->start(k_SeekTimeoutMs);
    // After the seeker's own connection: a change that brings the host online finds it first.
    QObject::connect(m_ComputerManager, &ComputerManager::computerStateChanged, m_Owner, &Launcher::onComputerUpdated);
    QObject::connect(m_ComputerManager, &ComputerManager::quitAppCompleted, m_Owner, &Launcher::onQuitAppCompleted);
    emit m_Owner->searchingComputer();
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
      emit m_Owner->failed(
          QObject::tr("Computer %1 has not been paired. Please open Farrowick to pair before streaming.").arg(name));
      return;
    }
    m_State = StepSeekingApp;
    m_Computer = event.computer;
    m_TimeoutTimer->start(k_AppSeekTimeoutMs);
    emit m_Owner->searchingApp();
    break;
  }
  case EventHostUpdated:
    if (m_State != StepSeekingApp) {
      return;
    }
    lookForApp();
    break;
  case EventQuitRequested:
    if (m_State != StepSeekingApp) {
      return;
    }
    if (!m_HoldsPolling) {
      m_ComputerManager->startPolling();
      m_HoldsPolling = true;
    }
    m_ComputerManager->quitRunningApp(m_Computer);
    break;
  case EventQuitCompleted:
    releasePolling();
    if (m_State != StepSeekingApp || event.errorMessage.isEmpty()) {
      return;
    }
    m_State = StepFailed;
    emit m_Owner->failed(QObject::tr("Quitting app failed, reason: %1").arg(event.errorMessage));
    break;
  case EventTimeout:
    if (m_State == StepSeeking) {
      m_State = StepFailed;
      emit m_Owner->failed(QObject::tr("Failed to connect to %1").arg(m_ComputerName));
    } else if (m_State == StepSeekingApp) {
      m_State = StepFailed;
      emit m_Owner->failed(QObject::tr("Failed to find application %1").arg(m_AppName));
    }
    break;
  }
}

void LauncherPrivate::lookForApp()
{
  const QString wanted = m_AppName.toLower();
  QList<NvApp> apps;
  int currentGame = 0;
  {
    QReadLocker locker(&m_Computer->lock);
    apps = m_Computer->appList;
    currentGame = m_Computer->currentGame;
  }

  NvApp app;
  bool found = false;
  for (const NvApp& candidate : apps) {
    if (candidate.name.toLower() == wanted) {
      app = candidate;
      found = true;
      break;
    }
  }
  if (!found) {
    return;
  }
  m_TimeoutTimer->stop();

  if (currentGame != 0 && currentGame != app.id) {
    QString runningName = QStringLiteral("<UNKNOWN>");
    for (const NvApp& candidate : apps) {
      if (candidate.id == currentGame) {
        runningName = candidate.name;
        break;
      }
    }
    emit m_Owner->appQuitRequired(runningName);
    return;
  }

  m_State = StepStartingApp;
  auto* session = new Session(m_Computer, app, m_Preferences);
  // The page takes it and lets go of it once the session is over, as it does the sessions the
  // app grid makes; a signal's argument would otherwise stay ours and never be freed.
  QQmlEngine::setObjectOwnership(session, QQmlEngine::JavaScriptOwnership);
  emit m_Owner->sessionCreated(app.name, session);
}

void LauncherPrivate::releasePolling()
{
  if (m_HoldsPolling) {
    m_HoldsPolling = false;
    m_ComputerManager->stopPollingAsync();
  }
}

Launcher::Launcher(QString computer, QString appName, StreamingPreferences* preferences, QObject* parent)
    : QObject(parent),
      m_Private(new LauncherPrivate(this, std::move(computer), std::move(appName), preferences))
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

void Launcher::quitRunningApp()
{
  m_Private->handleEvent(Event(EventQuitRequested));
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

void Launcher::onComputerUpdated(NvComputer* computer)
{
  Event event(EventHostUpdated);
  event.computer = computer;
  m_Private->handleEvent(event);
}

void Launcher::onTimeout()
{
  m_Private->handleEvent(Event(EventTimeout));
}

void Launcher::onQuitAppCompleted(QVariant error)
{
  // An invalid value is the host list's word for success.
  Event event(EventQuitCompleted);
  event.errorMessage = error.toString();
  m_Private->handleEvent(event);
}

} // namespace CliStartStream
