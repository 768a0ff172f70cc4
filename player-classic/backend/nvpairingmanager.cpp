#include "nvpairingmanager.h"

#include "identitymanager.h"
#include "nvhttp.h"

#include <QDebug>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <new>
#include <stdexcept>

namespace {

constexpr int k_BlockSize = 16;
constexpr int k_PairTimeoutMs = 5000;
// The user types the PIN on the host while the first request waits.
constexpr int k_NoTimeLimit = 0;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct X509Release {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyRelease {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<BIO, BioFree> memoryBuffer(const QByteArray& data)
{
  BIO* bio = BIO_new_mem_buf(data.constData(), static_cast<int>(data.size()));
  if (bio == nullptr) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<BIO, BioFree>(bio);
}

std::unique_ptr<X509, X509Release> parsePemCert(const QByteArray& pem)
{
  auto bio = memoryBuffer(pem);
  std::unique_ptr<X509, X509Release> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    // The thread's next TLS handshake would read the parser's complaint as its own.
    ERR_clear_error();
  }
  return cert;
}

std::unique_ptr<EVP_CIPHER_CTX, CipherFree> newCipher()
{
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<EVP_CIPHER_CTX, CipherFree>(ctx);
}

std::unique_ptr<EVP_MD_CTX, DigestFree> newDigest()
{
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    throw std::bad_alloc();
  }
  return std::unique_ptr<EVP_MD_CTX, DigestFree>(ctx);
}

QByteArray digestOf(const EVP_MD* md, const QByteArray& data)
{
  auto ctx = newDigest();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.constData(), static_cast<size_t>(data.size())) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, &length) != 1) {
    throw std::runtime_error("Digest failed");
  }
  return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

// Whole blocks only, without padding; a trailing partial block stays as zero bytes.
QByteArray runCipher(const QByteArray& input, const QByteArray& key, bool encrypting)
{
  if (key.size() != k_BlockSize) {
    throw std::invalid_argument("AES-128 key must be 16 bytes");
  }
  QByteArray output(input.size(), '\0');
  const int whole = static_cast<int>(input.size() - input.size() % k_BlockSize);
  if (whole == 0) {
    return output;
  }
  auto ctx = newCipher();
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
  int written = 0;
  const int init = encrypting ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr)
                              : EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, keyBytes, nullptr);
  if (init != 1 || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw std::runtime_error("AES-128-ECB set-up failed");
  }
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  const auto* in = reinterpret_cast<const unsigned char*>(input.constData());
  const int update = encrypting ? EVP_EncryptUpdate(ctx.get(), out, &written, in, whole)
                                : EVP_DecryptUpdate(ctx.get(), out, &written, in, whole);
  if (update != 1 || written != whole) {
    throw std::runtime_error("AES-128-ECB failed");
  }
  return output;
}

QString hex(const QByteArray& bytes)
{
  return QString::fromLatin1(bytes.toHex());
}

bool isPaired(const QString& reply)
{
  return NvHTTP::getXmlString(reply, QStringLiteral("paired")) == QLatin1String("1");
}

} // namespace

void NvPairingManager::X509Free::operator()(X509* x) const
{
  X509_free(x);
}
void NvPairingManager::KeyFree::operator()(EVP_PKEY* k) const
{
  EVP_PKEY_free(k);
}

NvPairingManager::NvPairingManager(NvComputer* computer) : m_Http(std::make_unique<NvHTTP>(computer))
{
  const QByteArray cert = IdentityManager::get()->getCertificate();
  {
    auto bio = memoryBuffer(cert);
    m_Cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  if (!m_Cert) {
    throw std::runtime_error("Unable to load certificate");
  }

  const QByteArray key = IdentityManager::get()->getPrivateKey();
  auto bio = memoryBuffer(key);
  m_PrivateKey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!m_PrivateKey) {
    throw std::runtime_error("Unable to load private key");
  }
}

NvPairingManager::~NvPairingManager() = default;

QByteArray NvPairingManager::generateRandomBytes(int length)
{
  QByteArray bytes(length, '\0');
  if (length > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), length) != 1) {
    throw std::runtime_error("Random generator failed");
  }
  return bytes;
}

QByteArray NvPairingManager::encrypt(const QByteArray& plaintext, const QByteArray& key)
{
  return runCipher(plaintext, key, true);
}

QByteArray NvPairingManager::decrypt(const QByteArray& ciphertext, const QByteArray& key)
{
  return runCipher(ciphertext, key, false);
}

QByteArray NvPairingManager::getSignatureFromCert(X509* certificate)
{
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  if (signature == nullptr) {
    return {};
  }
  return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)), ASN1_STRING_length(signature));
}

QByteArray NvPairingManager::getSignatureFromPemCert(const QByteArray& certificate)
{
  auto cert = parsePemCert(certificate);
  return cert ? getSignatureFromCert(cert.get()) : QByteArray();
}

bool NvPairingManager::verifySignature(const QByteArray& data, const QByteArray& signature,
                                       const QByteArray& serverCertificate)
{
  auto cert = parsePemCert(serverCertificate);
  if (!cert) {
    return false;
  }
  std::unique_ptr<EVP_PKEY, KeyRelease> publicKey(X509_get_pubkey(cert.get()));
  if (!publicKey) {
    return false;
  }
  auto ctx = newDigest();
  const bool verified = EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, publicKey.get()) == 1 &&
                        EVP_DigestVerifyUpdate(ctx.get(), data.constData(), static_cast<size_t>(data.size())) == 1 &&
                        EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                              static_cast<size_t>(signature.size())) == 1;
  if (!verified) {
    ERR_clear_error();
  }
  return verified;
}

QByteArray NvPairingManager::signMessage(const QByteArray& message)
{
  auto ctx = newDigest();
  size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_PrivateKey.get()) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), message.constData(), static_cast<size_t>(message.size())) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1) {
    throw std::runtime_error("Signing failed");
  }
  QByteArray signature(static_cast<qsizetype>(length), '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1) {
    throw std::runtime_error("Signing failed");
  }
  signature.truncate(static_cast<qsizetype>(length));
  return signature;
}

QByteArray NvPairingManager::saltPin(const QByteArray& salt, QString pin)
{
  return salt + pin.toUtf8();
}

NvPairingManager::PairingResult NvPairingManager::pair(QString appVersion, QString pin, QSslCertificate& serverCert)
{
  const QList<int> quad = NvHTTP::parseQuad(appVersion);
  const int serverMajorVersion = quad.isEmpty() ? 0 : quad.first();
  qInfo() << "Pairing with server generation:" << serverMajorVersion;

  const EVP_MD* hashAlgo = serverMajorVersion >= 7 ? EVP_sha256() : EVP_sha1();
  const qsizetype hashLength = EVP_MD_get_size(hashAlgo);

  const QByteArray salt = generateRandomBytes(16);
  const QByteArray aesKey = digestOf(hashAlgo, saltPin(salt, pin)).left(16);

  const QUrl httpUrl = m_Http->m_BaseUrlHttp;
  const auto send = [&](const QString& arguments, int timeoutMs) {
    const QString reply = m_Http->openConnectionToString(httpUrl, QStringLiteral("pair"),
                                                         QStringLiteral("devicename=quib&updateState=1&") + arguments,
                                                         timeoutMs, NvHTTP::LogVerbose);
    NvHTTP::verifyResponseStatus(reply);
    return reply;
  };
  const auto unpair = [&] {
    m_Http->openConnectionToString(httpUrl, QStringLiteral("unpair"), QString(), k_PairTimeoutMs, NvHTTP::LogVerbose);
  };

  // Stage 1: the host's certificate, once the user has typed the PIN there.
  const QString getCert = send(QStringLiteral("phrase=getservercert&salt=") + hex(salt) +
                                   QStringLiteral("&clientcert=") + hex(IdentityManager::get()->getCertificate()),
                               k_NoTimeLimit);
  if (!isPaired(getCert)) {
    qCritical() << "Failed pairing at stage #1";
    return Failed;
  }
  const QByteArray serverCertPem = NvHTTP::getXmlStringFromHex(getCert, QStringLiteral("plaincert"));
  if (serverCertPem.isEmpty()) {
    qCritical() << "Server likely already pairing";
    unpair();
    return AlreadyPairing;
  }
  const QSslCertificate hostCert(serverCertPem, QSsl::Pem);
  if (hostCert.isNull()) {
    qCritical() << "Failed to parse plaincert";
    unpair();
    return Failed;
  }
  // The confirmation over HTTPS accepts only this certificate.
  m_Http->setServerCert(hostCert);

  // Stage 2: our challenge, answered with the host's response and its own challenge.
  const QByteArray randomChallenge = generateRandomBytes(16);
  const QString challengeXml =
      send(QStringLiteral("clientchallenge=") + hex(encrypt(randomChallenge, aesKey)), k_PairTimeoutMs);
  if (!isPaired(challengeXml)) {
    qCritical() << "Failed pairing at stage #2";
    unpair();
    return Failed;
  }
  const QByteArray challengeResponse =
      decrypt(NvHTTP::getXmlStringFromHex(challengeXml, QStringLiteral("challengeresponse")), aesKey);
  if (challengeResponse.size() < hashLength + 16) {
    qCritical() << "Invalid challengeresponse at stage #2";
    unpair();
    return Failed;
  }
  const QByteArray serverResponse = challengeResponse.left(hashLength);
  const QByteArray serverChallenge = challengeResponse.mid(hashLength, 16);

  // Stage 3: our answer to the host's challenge, always two blocks.
  const QByteArray clientSecret = generateRandomBytes(16);
  QByteArray challengeRespHash =
      digestOf(hashAlgo, serverChallenge + getSignatureFromCert(m_Cert.get()) + clientSecret);
  challengeRespHash.append(QByteArray(32 - challengeRespHash.size(), '\0'));
  const QString secretXml =
      send(QStringLiteral("serverchallengeresp=") + hex(encrypt(challengeRespHash, aesKey)), k_PairTimeoutMs);
  if (!isPaired(secretXml)) {
    qCritical() << "Failed pairing at stage #3";
    unpair();
    return Failed;
  }
  const QByteArray pairingSecret = NvHTTP::getXmlStringFromHex(secretXml, QStringLiteral("pairingsecret"));
  if (pairingSecret.size() <= 16) {
    qCritical() << "Invalid pairingsecret at stage #3";
    unpair();
    return Failed;
  }
  const QByteArray serverSecret = pairingSecret.left(16);
  const QByteArray serverSignature = pairingSecret.mid(16);
  if (!verifySignature(serverSecret, serverSignature, serverCertPem)) {
    qCritical() << "MITM detected";
    unpair();
    return Failed;
  }
  // Only a host that hashed the same PIN can have produced the response of stage 2.
  const QByteArray expectedResponse =
      digestOf(hashAlgo, randomChallenge + getSignatureFromPemCert(serverCertPem) + serverSecret);
  if (expectedResponse != serverResponse) {
    qCritical() << "Incorrect PIN";
    unpair();
    return WrongPin;
  }

  // Stage 4: our secret, signed.
  const QString clientSecretXml =
      send(QStringLiteral("clientpairingsecret=") + hex(clientSecret + signMessage(clientSecret)), k_PairTimeoutMs);
  if (!isPaired(clientSecretXml)) {
    qCritical() << "Failed pairing at stage #4";
    unpair();
    return Failed;
  }

  // Stage 5: the same exchange confirmed over TLS with both certificates.
  const QString confirm = m_Http->openConnectionToString(
      m_Http->m_BaseUrlHttps, QStringLiteral("pair"),
      QStringLiteral("devicename=quib&updateState=1&phrase=pairchallenge"), k_PairTimeoutMs, NvHTTP::LogVerbose);
  NvHTTP::verifyResponseStatus(confirm);
  if (!isPaired(confirm)) {
    qCritical() << "Failed pairing at stage #5";
    unpair();
    return Failed;
  }

  serverCert = hostCert;
  return Paired;
}
