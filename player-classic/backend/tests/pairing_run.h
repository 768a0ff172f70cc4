#pragma once
// One pairing attempt on a worker thread of its own, as the pairing task runs it, so that the
// test's thread stays free to answer for the host's operator meanwhile.

#include "nvcomputer.h"
#include "nvpairingmanager.h"

#include <QSslCertificate>
#include <QString>

#include <memory>
#include <string>

class QThread;

namespace tp_backend_test {

struct PairingOutcome {
  int result = -1;      // a PairingResult, or -1 when pair threw
  std::string error;    // what it threw: "host: " or "transport: " and its text, or what()
  QSslCertificate cert; // the certificate variable afterwards
};

class PairingRun {
public:
  // Starts at once. `cert` is the caller's certificate variable as it was before.
  PairingRun(const NvComputer& computer, QString appVersion, QString pin, QSslCertificate cert = QSslCertificate());
  ~PairingRun();
  PairingRun(const PairingRun&) = delete;
  PairingRun& operator=(const PairingRun&) = delete;

  bool finished() const;
  // Waits for the end.
  PairingOutcome wait();

private:
  NvComputer m_Computer;
  PairingOutcome m_Outcome;
  std::unique_ptr<QThread> m_Thread;
};

// A record of the host at that HTTP port, built from its server information over plain HTTP.
NvComputer hostRecord(int httpPort);

} // namespace tp_backend_test
