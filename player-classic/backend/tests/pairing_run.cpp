#include "pairing_run.h"

#include "nvhttp.h"

#include <QThread>

#include <exception>

namespace tp_backend_test {

PairingRun::PairingRun(const NvComputer& computer, QString appVersion, QString pin, QSslCertificate cert)
    : m_Computer(computer)
{
  m_Outcome.cert = std::move(cert);
  m_Thread.reset(QThread::create([this, appVersion, pin] {
    try {
      NvPairingManager pairing(&m_Computer);
      m_Outcome.result = pairing.pair(appVersion, pin, m_Outcome.cert);
    } catch (const GfeHttpResponseException& e) {
      m_Outcome.error = "host: " + e.toQString().toStdString();
    } catch (const QtNetworkReplyException& e) {
      m_Outcome.error = "transport: " + e.toQString().toStdString();
    } catch (const std::exception& e) {
      m_Outcome.error = e.what();
    }
  }));
  m_Thread->start();
}

PairingRun::~PairingRun()
{
  m_Thread->wait();
}

bool PairingRun::finished() const
{
  return m_Thread->isFinished();
}

PairingOutcome PairingRun::wait()
{
  m_Thread->wait();
  return m_Outcome;
}

NvComputer hostRecord(int httpPort)
{
  NvHTTP http(NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(httpPort)), 0, QSslCertificate(),
              true);
  const QString serverInfo = http.getServerInfo(NvHTTP::LogError, false);
  return NvComputer(http, serverInfo);
}

} // namespace tp_backend_test
