#pragma once
// The client's side of the GameStream PIN pairing exchange with one host: five request and
// reply stages over the host client, after which the host trusts the client's certificate and
// the client holds the host's certificate to pin. One object serves one attempt on one worker
// thread; the requests block that thread.

#include <QByteArray>
#include <QSslCertificate>
#include <QString>

#include <openssl/types.h>

#include <memory>

class NvComputer;
class NvHTTP;

class NvPairingManager {
public:
  // The numbers travel to the callers, which tell the four apart.
  enum PairingResult { Paired = 0, WrongPin = 1, Failed = 2, AlreadyPairing = 3 };

  // Builds the host client for the record and parses the identity's certificate and key;
  // throws std::runtime_error "Unable to load certificate" or "Unable to load private key"
  // when its PEM text does not parse.
  explicit NvPairingManager(NvComputer* computer);
  ~NvPairingManager();
  NvPairingManager(const NvPairingManager&) = delete;
  NvPairingManager& operator=(const NvPairingManager&) = delete;

  // `appVersion` as the host record holds it. On Paired only, `serverCert` receives the host's
  // certificate. The host client's exceptions pass through.
  PairingResult pair(QString appVersion, QString pin, QSslCertificate& serverCert);

  static QByteArray generateRandomBytes(int length);
  // AES-128-ECB without padding: whole blocks are transformed, a trailing partial block
  // comes out as zero bytes.
  static QByteArray encrypt(const QByteArray& plaintext, const QByteArray& key);
  static QByteArray decrypt(const QByteArray& ciphertext, const QByteArray& key);
  static QByteArray getSignatureFromCert(X509* certificate);
  // Empty when the text does not parse.
  static QByteArray getSignatureFromPemCert(const QByteArray& certificate);
  // SHA-256 over `data` against the public key of the signer's PEM certificate.
  static bool verifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& serverCertificate);
  // SHA-256 with the client private key.
  QByteArray signMessage(const QByteArray& message);
  static QByteArray saltPin(const QByteArray& salt, QString pin);

private:
  struct X509Free {
    void operator()(X509* x) const;
  };
  struct KeyFree {
    void operator()(EVP_PKEY* k) const;
  };

  std::unique_ptr<NvHTTP> m_Http;
  std::unique_ptr<X509, X509Free> m_Cert;
  std::unique_ptr<EVP_PKEY, KeyFree> m_PrivateKey;
};
