#include "clipair.h"

#include "computermanager.h"
#include "computerseeker.h"
#include "nvcomputer.h"

#include <QDebug>
#include <QReadLocker>

namespace CliPair {

namespace {
// How long the host may take to come online.
constexpr int k_SeekTimeoutMs = 10000;
} // namespace

enum State { StepIdle, StepSeeking, StepPairing, StepFailed, StepPaired };

class Event {
public:
  enum Type { EventHostFound, EventExecute, EventPairingCompleted, EventTimeout };

  explicit Event(Type type) : type(type) {}

  Type type;
  ComputerManager* computerManager = nullptr;
  NvComputer* computer = nullptr;
  QString errorMessage;
};

class LauncherPrivate {
  Q_DECLARE_PUBLIC(Launcher)

public:
  LauncherPrivate(Launcher* q, QString computer, QString pin)
      : q_ptr(q), m_ComputerName(std::move(computer)), m_Pin(std::move(pin))
  {
  }

  void handleEvent(const Event& event)
  {
    Q_Q(Launcher);
    switch (event.type) {
    case Event::EventExecute:
      if (m_State == StepIdle) {
        m_State = StepSeeking;
        m_ComputerManager = event.computerManager;
        QObject::connect(m_ComputerManager, &ComputerManager::pairingCompleted, q, &Launcher::onPairingCompleted);
        if (m_Pin.isEmpty()) {
          m_Pin = m_ComputerManager->generatePinString();
        }
        m_ComputerSeeker = new ComputerSeeker(m_ComputerManager, m_ComputerName, q);
        QObject::connect(m_ComputerSeeker, &ComputerSeeker::computerFound, q, &Launcher::onComputerFound);
        QObject::connect(m_ComputerSeeker, &ComputerSeeker::errorTimeout, q, &Launcher::onTimeout);
        m_ComputerSeeker->start(k_SeekTimeoutMs);
        emit q->searchingComputer();
      }
      break;
    case Event::EventHostFound:
      if (m_State == StepSeeking) {
        QString name;
        bool paired = false;
        {
          QReadLocker locker(&event.computer->lock);
          name = event.computer->name;
          paired = event.computer->pairingState == NvComputer::Paired;
        }
        if (paired) {
          m_State = StepFailed;
          const QString text = QObject::tr("%1 is already paired").arg(name);
          qWarning().noquote() << "Pairing failed:" << text;
          emit q->failed(text);
        } else {
          m_State = StepPairing;
          // The PIN stays out of the log: only the page shows it.
          qInfo().noquote() << "Pairing with" << name;
          m_ComputerManager->pairHost(event.computer, m_Pin);
          emit q->pairing(name, m_Pin);
        }
      }
      break;
    case Event::EventPairingCompleted:
      // Only one pairing runs in this mode, so the result is ours whichever host it names.
      if (m_State == StepPairing) {
        if (!event.errorMessage.isEmpty()) {
          m_State = StepFailed;
          qWarning().noquote() << "Pairing failed:" << event.errorMessage;
          emit q->failed(event.errorMessage);
        } else {
          m_State = StepPaired;
          qInfo() << "Pairing succeeded";
          emit q->success();
        }
      }
      break;
    case Event::EventTimeout:
      if (m_State == StepSeeking) {
        m_State = StepFailed;
        const QString text = QObject::tr("Failed to connect to %1").arg(m_ComputerName);
        qWarning().noquote() << "Pairing failed:" << text;
        emit q->failed(text);
      }
      break;
    }
  }

  Launcher* q_ptr;
  const QString m_ComputerName;
  QString m_Pin;
  ComputerManager* m_ComputerManager = nullptr;
  ComputerSeeker* m_ComputerSeeker = nullptr;
  int m_State = StepIdle;
};

Launcher::Launcher(QString computer, QString predefinedPin, QObject* parent)
    : QObject(parent), m_DPtr(new LauncherPrivate(this, std::move(computer), std::move(predefinedPin)))
{
}

Launcher::~Launcher()
{
  delete m_DPtr;
}

void Launcher::execute(ComputerManager* manager)
{
  Q_D(Launcher);
  // Nothing to pair against without a host list.
  if (manager == nullptr) {
    qWarning() << "The pair action was started without a host list";
    return;
  }
  Event event(Event::EventExecute);
  event.computerManager = manager;
  d->handleEvent(event);
}

bool Launcher::isExecuted() const
{
  Q_D(const Launcher);
  return d->m_State != StepIdle;
}

void Launcher::onComputerFound(NvComputer* computer)
{
  Q_D(Launcher);
  Event event(Event::EventHostFound);
  event.computer = computer;
  d->handleEvent(event);
}

void Launcher::onPairingCompleted(NvComputer* computer, QString error)
{
  Q_D(Launcher);
  Event event(Event::EventPairingCompleted);
  event.computer = computer;
  event.errorMessage = std::move(error);
  d->handleEvent(event);
}

void Launcher::onTimeout()
{
  Q_D(Launcher);
  Event event(Event::EventTimeout);
  d->handleEvent(event);
}

} // namespace CliPair
