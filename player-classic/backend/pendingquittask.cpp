#include "pendingquittask.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "nvhttp.h"

#include <QReadLocker>
#include <QVariant>
#include <QWriteLocker>

#include <exception>

namespace {

// The host accepted the cancel but the app still runs: another client started it.
constexpr int k_NotStartedHere = 599;

} // namespace

PendingQuitTask::PendingQuitTask(ComputerManager* computerManager, NvComputer* computer) : m_Computer(computer)
{
  connect(this, &PendingQuitTask::quitAppFailed, computerManager,
          [computerManager](const QString& error) { emit computerManager->quitAppCompleted(QVariant(error)); });
}

void PendingQuitTask::run()
{
  NvHTTP http(m_Computer, nullptr);
  {
    // Nothing runs: the pending quit stays set and the next state change completes it.
    QReadLocker locker(&m_Computer->lock);
    if (m_Computer->currentGame == 0) {
      return;
    }
  }

  try {
    http.quitApp();
  } catch (const GfeHttpResponseException& e) {
    failed(e.getStatusCode() == k_NotStartedHere
               ? tr("The running game wasn't started by this PC. You must quit the game on the host PC manually or "
                    "use the device that originally started the game.")
               : e.toQString());
  } catch (const QtNetworkReplyException& e) {
    failed(e.toQString());
  } catch (const std::exception& e) {
    failed(QString::fromUtf8(e.what()));
  }
}

void PendingQuitTask::failed(const QString& error)
{
  {
    QWriteLocker locker(&m_Computer->lock);
    m_Computer->quitPending = false;
  }
  emit quitAppFailed(error);
}
