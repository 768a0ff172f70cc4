#include "pendingpairingtask.h"

#include "computermanager.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "nvpairingmanager.h"

#include <QReadLocker>
#include <QSslCertificate>
#include <QWriteLocker>

#include <stdexcept>

PendingPairingTask::PendingPairingTask(ComputerManager* computerManager, NvComputer* computer, QString pin)
    : m_ComputerManager(computerManager), m_Computer(computer), m_Pin(std::move(pin))
{
  connect(this, &PendingPairingTask::pairingCompleted, computerManager, &ComputerManager::pairingCompleted);
}

void PendingPairingTask::run()
{
  emit pairingCompleted(m_Computer, pairOnce());
}

QString PendingPairingTask::pairOnce()
{
  QString appVersion;
  {
    QReadLocker locker(&m_Computer->lock);
    appVersion = m_Computer->appVersion;
  }

  try {
    NvPairingManager pairingManager(m_Computer);
    QSslCertificate serverCert;
    switch (pairingManager.pair(appVersion, m_Pin, serverCert)) {
    case NvPairingManager::Paired:
      {
        QWriteLocker locker(&m_Computer->lock);
        m_Computer->serverCert = serverCert;
      }
      m_ComputerManager->saveHost(m_Computer);
      return QString();
    case NvPairingManager::WrongPin:
      return tr("The PIN from the PC didn't match. Please try again.");
    case NvPairingManager::AlreadyPairing:
      return tr("Another pairing attempt is already in progress.");
    case NvPairingManager::Failed:
      break;
    }
    int currentGame = 0;
    {
      QReadLocker locker(&m_Computer->lock);
      currentGame = m_Computer->currentGame;
    }
    if (currentGame != 0) {
      return tr("You cannot pair while a previous session is still running on the host PC. Quit any running games "
                "or reboot the host PC, then try pairing again.");
    }
    return tr("Pairing failed. Please try again.");
  } catch (const GfeHttpResponseException& e) {
    return tr("The host software returned error: %1").arg(e.toQString());
  } catch (const QtNetworkReplyException& e) {
    return e.toQString();
  } catch (const std::exception& e) {
    // The identity's certificate or key did not parse: no request was made.
    return tr("Pairing failed: %1").arg(QString::fromUtf8(e.what()));
  }
}
