#include "identitymanager.h"

#include "atomic_file/atomic_file.h"
#include "settingsfile.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSslConfiguration>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr const char* k_CertFile = "client.pem";
constexpr const char* k_KeyFile = "client.key";
constexpr const char* k_UniqueIdFile = "uniqueid.txt";

constexpr const char* k_SettingsCert = "certificate";
constexpr const char* k_SettingsKey = "key";
constexpr const char* k_SettingsUniqueId = "uniqueid";

constexpr int k_RsaBits = 2048;
constexpr long k_ValiditySeconds = 630720000; // 20 years
constexpr const char* k_CommonName = "Tallowfen GameStream Client";

std::atomic<IdentityManager*> s_Current{nullptr};
// Host tasks on the thread pool may be the first to ask for the identity, several at once:
// each would make and store credentials of its own, and a host could pin one the others lose.
std::mutex s_CurrentLock;
// Replaced instances stay alive: callers may still hold a pointer from an earlier get().
std::vector<IdentityManager*>* s_Retired = new std::vector<IdentityManager*>();
bool s_CreatedNewIdentity = false;

template <typename T, void (*Free)(T*)> struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

QByteArray bioText(BIO* bio)
{
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(length));
}

[[noreturn]] void outOfMemory()
{
  qFatal("Out of memory while generating the client identity");
}

// The key in the algorithm's own PEM form (PKCS#1 for RSA), which the TLS layer takes; empty
// when the text is not a readable private key.
QByteArray traditionalKeyPem(const QByteArray& pem)
{
  BioPtr in(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
  if (!in) {
    outOfMemory();
  }
  PkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (!key) {
    return QByteArray();
  }
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out) {
    outOfMemory();
  }
  if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return QByteArray();
  }
  return bioText(out.get());
}

// Called with s_CurrentLock held.
void makeCurrent(IdentityManager* identity)
{
  if (IdentityManager* current = s_Current.load(); current != nullptr) {
    s_Retired->push_back(current);
  }
  s_Current.store(identity, std::memory_order_release);
}

// Reads a file that may be missing (empty result); false when it exists but cannot be read.
bool readIdentityFile(const QString& path, QByteArray& content, QString* error)
{
  QFile file(path);
  if (!file.exists()) {
    content.clear();
    return true;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("Unable to read %1: %2").arg(path, file.errorString());
    return false;
  }
  content = file.readAll();
  return true;
}

// Replaces the target only once the whole content is written, never through a link planted
// at its name.
bool writeIdentityFile(const QString& path, const QByteArray& content, bool ownerOnly, QString* error)
{
  const std::string bytes = content.toStdString();
  if (const auto failure = atomic_file::replace(path.toStdString(), bytes, ownerOnly ? 0600 : 0644)) {
    *error = QStringLiteral("Unable to write %1: %2").arg(path, QString::fromStdString(failure.message()));
    return false;
  }
  return true;
}

} // namespace

IdentityManager::IdentityManager(QByteArray certificate, QByteArray privateKey, QString uniqueId)
    : m_CachedPrivateKey(std::move(privateKey)), m_CachedPemCert(std::move(certificate)),
      m_CachedUniqueId(std::move(uniqueId))
{
}

IdentityManager::IdentityManager()
{
  // The settings file holds a private key: it is kept owner-only like client.key, also when
  // an older run left it open.
  SettingsFile::keepOwnerOnly();
  const QSettings settings;

  m_CachedPemCert = settings.value(QLatin1String(k_SettingsCert)).toByteArray();
  m_CachedPrivateKey = settings.value(QLatin1String(k_SettingsKey)).toByteArray();

  bool usable = false;
  if (m_CachedPemCert.isEmpty() || m_CachedPrivateKey.isEmpty()) {
    qInfo() << "No existing credentials found";
  } else if (getSslCertificate().isNull()) {
    qWarning() << "Certificate is unreadable";
  } else if (getSslKey().isNull()) {
    qWarning() << "Private key is unreadable";
  } else {
    usable = true;
  }

  if (!usable) {
    generateCredentials();
    SettingsFile::update([this](QSettings& store) {
      store.setValue(QLatin1String(k_SettingsCert), m_CachedPemCert);
      store.setValue(QLatin1String(k_SettingsKey), m_CachedPrivateKey);
    });
    qInfo() << "Wrote new identity credentials to settings";
  }

  if (getSslCertificate().isNull()) {
    qFatal("Certificate is unreadable");
  }
  if (getSslKey().isNull()) {
    qFatal("Private key is unreadable");
  }

  m_CachedUniqueId = settings.value(QLatin1String(k_SettingsUniqueId)).toString();
  if (!m_CachedUniqueId.isEmpty()) {
    qInfo().noquote() << "Loaded unique ID from settings:" << m_CachedUniqueId;
  } else {
    m_CachedUniqueId = generateUniqueId();
    qInfo().noquote() << "Generated new unique ID:" << m_CachedUniqueId;
    SettingsFile::update(
        [this](QSettings& store) { store.setValue(QLatin1String(k_SettingsUniqueId), m_CachedUniqueId); });
  }
}

IdentityManager* IdentityManager::get()
{
  if (IdentityManager* current = s_Current.load(std::memory_order_acquire); current != nullptr) {
    return current;
  }
  const std::lock_guard<std::mutex> lock(s_CurrentLock);
  if (s_Current.load() == nullptr) {
    makeCurrent(new IdentityManager());
  }
  return s_Current.load();
}

bool IdentityManager::createdNewIdentity()
{
  return s_CreatedNewIdentity;
}

QString IdentityManager::certificatePath(const QString& directory)
{
  return QDir::toNativeSeparators(QDir(directory).absoluteFilePath(QLatin1String(k_CertFile)));
}

bool IdentityManager::useDirectory(const QString& directory, QString* error)
{
  QDir dir(directory);
  const QString absolute = dir.absolutePath();
  if (!QDir().mkpath(absolute)) {
    *error = QStringLiteral("Unable to create identity directory %1").arg(absolute);
    return false;
  }

  const QString certPath = dir.absoluteFilePath(QLatin1String(k_CertFile));
  const QString keyPath = dir.absoluteFilePath(QLatin1String(k_KeyFile));
  const QString idPath = dir.absoluteFilePath(QLatin1String(k_UniqueIdFile));

  QByteArray cert;
  QByteArray key;
  QByteArray uniqueId;
  if (!readIdentityFile(certPath, cert, error) || !readIdentityFile(keyPath, key, error) ||
      !readIdentityFile(idPath, uniqueId, error)) {
    return false;
  }

  // A partial folder is never repaired: whoever wrote half of it may still own the other half.
  if (cert.isEmpty() != key.isEmpty()) {
    *error = QStringLiteral("Identity in %1 is incomplete (need both %2 and %3)")
                 .arg(absolute, QLatin1String(k_CertFile), QLatin1String(k_KeyFile));
    return false;
  }

  auto identity = std::make_unique<IdentityManager>(cert, key, QString::fromLatin1(uniqueId).trimmed());

  if (!cert.isEmpty()) {
    if (identity->getSslCertificate().isNull() || identity->getSslKey().isNull()) {
      *error = QStringLiteral("Identity in %1 is unreadable (%2 must be a PEM X.509 certificate, %3 a PEM private key)")
                   .arg(absolute, QLatin1String(k_CertFile), QLatin1String(k_KeyFile));
      return false;
    }
  } else {
    identity->generateCredentials();
    if (!writeIdentityFile(keyPath, identity->m_CachedPrivateKey, true, error) ||
        !writeIdentityFile(certPath, identity->m_CachedPemCert, false, error)) {
      return false;
    }
    s_CreatedNewIdentity = true;
    qInfo().noquote() << "Wrote new identity credentials to" << absolute;
  }

  if (identity->m_CachedUniqueId.isEmpty()) {
    identity->m_CachedUniqueId = generateUniqueId();
    if (!writeIdentityFile(idPath, identity->m_CachedUniqueId.toLatin1() + '\n', false, error)) {
      return false;
    }
  }

  const std::lock_guard<std::mutex> lock(s_CurrentLock);
  makeCurrent(identity.release());
  return true;
}

QString IdentityManager::generateUniqueId()
{
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
    qFatal("Unable to generate a unique id");
  }
  quint64 value = 0;
  for (int i = 7; i >= 0; i--) {
    value = (value << 8) | bytes[i];
  }
  return QString::number(value, 16);
}

QString IdentityManager::getUniqueId() const
{
  return m_CachedUniqueId;
}

QByteArray IdentityManager::getCertificate() const
{
  return m_CachedPemCert;
}

QByteArray IdentityManager::getPrivateKey() const
{
  return m_CachedPrivateKey;
}

QSslCertificate IdentityManager::getSslCertificate() const
{
  std::lock_guard lock(m_ParseLock);
  if (!m_SslCertificate) {
    m_SslCertificate = QSslCertificate(m_CachedPemCert, QSsl::Pem);
  }
  return *m_SslCertificate;
}

QSslKey IdentityManager::getSslKey() const
{
  std::lock_guard lock(m_ParseLock);
  if (!m_SslKey) {
    const QByteArray traditional = traditionalKeyPem(m_CachedPrivateKey);
    if (traditional.isEmpty()) {
      m_SslKey = QSslKey();
    } else {
      if (!m_SslCertificate) {
        m_SslCertificate = QSslCertificate(m_CachedPemCert, QSsl::Pem);
      }
      const QSsl::KeyAlgorithm algorithm =
          m_SslCertificate->isNull() ? QSsl::Rsa : m_SslCertificate->publicKey().algorithm();
      m_SslKey = QSslKey(traditional, algorithm, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    }
  }
  return *m_SslKey;
}

QSslConfiguration IdentityManager::getSslConfig() const
{
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(getSslCertificate());
  config.setPrivateKey(getSslKey());
  return config;
}

void IdentityManager::generateCredentials()
{
  PkeyPtr key(EVP_RSA_gen(k_RsaBits));
  X509Ptr cert(X509_new());
  if (!key || !cert) {
    outOfMemory();
  }

  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), k_ValiditySeconds);
  X509_set_pubkey(cert.get(), key.get());

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(k_CommonName), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    qFatal("Unable to sign the client certificate");
  }

  BioPtr keyBio(BIO_new(BIO_s_mem()));
  BioPtr certBio(BIO_new(BIO_s_mem()));
  if (!keyBio || !certBio) {
    outOfMemory();
  }
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_X509(certBio.get(), cert.get());

  {
    std::lock_guard lock(m_ParseLock);
    m_CachedPrivateKey = bioText(keyBio.get());
    m_CachedPemCert = bioText(certBio.get());
    m_SslCertificate.reset();
    m_SslKey.reset();
  }

  if (getSslCertificate().isNull()) {
    qFatal("Newly generated certificate is unreadable");
  }
  if (getSslKey().isNull()) {
    qFatal("Newly generated private key is unreadable");
  }
}

namespace IdentityManagerTesting {

void retireCurrent()
{
  const std::lock_guard<std::mutex> lock(s_CurrentLock);
  if (IdentityManager* current = s_Current.exchange(nullptr); current != nullptr) {
    s_Retired->push_back(current);
  }
}

} // namespace IdentityManagerTesting
