#include "pcmonitorthread.h"

#include "nvcomputer.h"
#include "nvhttp.h"

#include <QNetworkAccessManager>
#include <QReadLocker>
#include <QWriteLocker>
#include <QtDebug>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> s_PauseSliceMs{PcMonitorThread::k_PauseSliceMs};

// The text the host client gives a TLS handshake that the pinned certificate failed: unlike a
// refusal the host itself sent, it says nothing about the host.
const QString k_CertificateMismatch = QStringLiteral("Server certificate mismatch");

QString nameOf(const NvComputer* computer)
{
  QReadLocker locker(&computer->lock);
  return computer->name;
}

} // namespace

void PcMonitorThread::setPauseSliceMs(int ms)
{
  s_PauseSliceMs = ms;
}

PcMonitorThread::PcMonitorThread(NvComputer* computer) : m_Computer(computer)
{
  setObjectName(QStringLiteral("Polling thread for ") + nameOf(computer));
}

bool PcMonitorThread::tryPollComputer(QNetworkAccessManager* nam, const NvAddress& address, bool& changed)
{
  QSslCertificate serverCert;
  bool trueUid = true;
  {
    QReadLocker locker(&m_Computer->lock);
    serverCert = m_Computer->serverCert;
    trueUid = !m_Computer->mjolnirServerSoftware;
  }
  NvHTTP http(address, 0, serverCert, trueUid, nam);

  QString serverInfo;
  try {
    serverInfo = http.getServerInfo(NvHTTP::LogNone, true);
  } catch (const GfeHttpResponseException& e) {
    // A 401 that came over HTTPS through the pinned certificate's check is the host itself
    // saying it no longer knows this player: online and unpaired, so that pairing is offered
    // again. The HTTPS port is known only once the plain request before it passed.
    if (serverCert.isNull() || http.httpsPort() == 0 || e.getStatusCode() != 401 ||
        e.getStatusMessage() == k_CertificateMismatch) {
      return false;
    }
    QWriteLocker locker(&m_Computer->lock);
    const bool wasSame = m_Computer->onlineState == NvComputer::HostStateOnline &&
                         m_Computer->pairingState == NvComputer::NotPaired && m_Computer->activeAddress == address &&
                         m_Computer->activeHttpsPort == http.httpsPort();
    m_Computer->onlineState = NvComputer::HostStateOnline;
    m_Computer->pairingState = NvComputer::NotPaired;
    m_Computer->activeAddress = address;
    m_Computer->activeHttpsPort = http.httpsPort();
    changed = changed || !wasSame;
    return true;
  } catch (const std::exception&) {
    return false;
  }

  const NvComputer fresh(http, serverInfo);
  QString uuid;
  {
    QReadLocker locker(&m_Computer->lock);
    uuid = m_Computer->uuid;
  }
  if (fresh.uuid != uuid) {
    qInfo() << "Found unexpected PC" << fresh.name << "looking for" << nameOf(m_Computer);
    return false;
  }
  changed = m_Computer->update(fresh);
  return true;
}

bool PcMonitorThread::updateAppList(QNetworkAccessManager* nam, bool& changed)
{
  NvHTTP http(m_Computer, nam);
  QList<NvApp> appList;
  try {
    appList = http.getAppList();
  } catch (const std::exception&) {
    return false;
  }
  if (appList.isEmpty()) {
    return false;
  }
  QWriteLocker locker(&m_Computer->lock);
  changed = m_Computer->updateAppList(appList);
  return true;
}

void PcMonitorThread::run()
{
  // Polling should never compete with a stream or the interface.
  setPriority(QThread::LowPriority);
  const auto nam = std::make_unique<QNetworkAccessManager>();
  int pollsSinceLastAppListFetch = k_PollsPerAppListFetch;

  while (!isInterruptionRequested()) {
    bool wasOnline = false;
    {
      QReadLocker locker(&m_Computer->lock);
      wasOnline = m_Computer->onlineState == NvComputer::HostStateOnline;
    }
    bool changed = false;
    bool online = false;

    const int passes = wasOnline ? k_TriesBeforeOffliningOnline : k_TriesBeforeOffliningOther;
    for (int pass = 0; pass < passes && !online; pass++) {
      for (const NvAddress& address : m_Computer->uniqueAddresses()) {
        if (isInterruptionRequested()) {
          return;
        }
        if (tryPollComputer(nam.get(), address, changed)) {
          if (!wasOnline) {
            QReadLocker locker(&m_Computer->lock);
            qInfo() << m_Computer->name << "is now online at" << m_Computer->activeAddress.toString();
          }
          online = true;
          break;
        }
      }
    }

    if (online) {
      const int polls = pollsSinceLastAppListFetch++;
      bool fetchApps = false;
      {
        QReadLocker locker(&m_Computer->lock);
        fetchApps = m_Computer->onlineState == NvComputer::HostStateOnline &&
                    m_Computer->pairingState == NvComputer::Paired &&
                    (m_Computer->appList.isEmpty() || polls >= k_PollsPerAppListFetch - 1);
      }
      if (fetchApps) {
        // The host shows as online before its app list arrives.
        if (changed) {
          emit computerStateChanged(m_Computer);
          changed = false;
        }
        if (updateAppList(nam.get(), changed)) {
          pollsSinceLastAppListFetch = 0;
        }
      }
    } else {
      {
        QWriteLocker locker(&m_Computer->lock);
        if (m_Computer->onlineState != NvComputer::HostStateOffline) {
          qInfo() << m_Computer->name << "is now offline";
          m_Computer->onlineState = NvComputer::HostStateOffline;
          changed = true;
        }
      }
      pollsSinceLastAppListFetch++;
    }

    if (changed) {
      emit computerStateChanged(m_Computer);
    }

    for (int i = 0; i < k_PauseSlices && !isInterruptionRequested(); i++) {
      msleep(static_cast<unsigned long>(s_PauseSliceMs.load()));
    }
  }
}
