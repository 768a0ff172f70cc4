#include "cliquitstream.h"

#include "computermanager.h"
#include "computerseeker.h"
#include "nvcomputer.h"

#include <QCoreApplication>
#include <QReadLocker>

namespace CliQuitStream {

namespace {

enum State { StepIdle, StepSeeking, StepQuitting, StepFailed };

enum EventType { EventQuitCompleted, EventHostFound, EventTimeout, EventExecute };

struct Event {
  explicit Event(EventType type) : type(type) {}
  EventType type;
  ComputerManager* computerManager = nullptr;
  NvComputer* computer = nullptr;
  QString errorMessage;
};

constexpr int k_SeekTimeoutMs = 10000;

} // namespace

class LauncherPrivate {
public:
  LauncherPrivate(Launcher* owner, QString computerName) : m_Owner(owner), m_ComputerName(std::move(computerName)) {}

  void handleEvent(const Event& event);
  bool isExecuted() const { return m_State != StepIdle; }

private:
  Launcher* m_Owner;
  ComputerManager* m_ComputerManager = nullptr;
  QString m_ComputerName;
  ComputerSeeker* m_ComputerSeeker = nullptr;
  int m_State = StepIdle;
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
    QObject::connect(m_ComputerManager, &ComputerManager::quitAppCompleted, m_Owner, &Launcher::onQuitAppCompleted);
    m_ComputerSeeker = new ComputerSeeker(m_ComputerManager, m_ComputerName, m_Owner);
    QObject::connect(m_ComputerSeeker, &ComputerSeeker::computerFound, m_Owner, &Launcher::onComputerFound);
    QObject::connect(m_ComputerSeeker, &ComputerSeeker::errorTimeout, m_Owner, &Launcher::onComputerSeekTimeout);
    m_ComputerSeeker->start(k_SeekTimeoutMs);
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
    m_State = StepQuitting;
    emit m_Owner->quittingApp();
    m_ComputerManager->startPolling();
    m_HoldsPolling = true;
    m_ComputerManager->quitRunningApp(event.computer);
    break;
  }
  case EventTimeout:
    if (m_State != StepSeeking) {
      return;
    }
    m_State = StepFailed;
    emit m_Owner->failed(QObject::tr("Failed to connect to %1").arg(m_ComputerName));
    break;
  case EventQuitCompleted:
    if (m_HoldsPolling) {
      m_HoldsPolling = false;
      m_ComputerManager->stopPollingAsync();
    }
    if (m_State != StepQuitting) {
      return;
    }
    if (event.errorMessage.isEmpty()) {
      QCoreApplication::exit(0);
    } else {
      m_State = StepFailed;
      emit m_Owner->failed(QObject::tr("Quitting app failed, reason: %1").arg(event.errorMessage));
    }
    break;
  }
}

Launcher::Launcher(QString computer, QObject* parent)
    : QObject(parent), m_Private(new LauncherPrivate(this, std::move(computer)))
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

void Launcher::onQuitAppCompleted(QVariant error)
{
  // An invalid value is the host list's word for success.
  Event event(EventQuitCompleted);
  event.errorMessage = error.toString();
  m_Private->handleEvent(event);
}

} // namespace CliQuitStream
