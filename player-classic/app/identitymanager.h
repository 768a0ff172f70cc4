#pragma once
// The player's client identity towards GameStream hosts: a self-signed certificate with its
// RSA key, presented in every HTTPS request, and a unique id sent with every request. The
// supervised player keeps it in an identity folder (client.pem, client.key, uniqueid.txt) that
// the desktop app and the second player share; without a folder it lives in the settings
// store. One instance serves the process.

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <mutex>
#include <optional>

class QSslConfiguration;

class IdentityManager {
public:
  // The current instance; on first use with no folder chosen, the settings-store identity.
  static IdentityManager* get();
  // Loads or creates the identity in `directory` and makes it current. False with a message in
  // *error; nothing is written for a partial or unreadable folder.
  static bool useDirectory(const QString& directory, QString* error);
  // Absolute path of client.pem in that folder, with native separators.
  static QString certificatePath(const QString& directory);
  // Whether this run created a new identity in a folder.
  static bool createdNewIdentity();
  static QString generateUniqueId();

  // Only stores the three texts.
  IdentityManager(QByteArray certificate, QByteArray privateKey, QString uniqueId);

  QString getUniqueId() const;
  QByteArray getCertificate() const;
  QByteArray getPrivateKey() const;

  // Parsed on first use and cached; null when the PEM does not parse. Safe from any thread.
  QSslCertificate getSslCertificate() const;
  // The key converted to its algorithm's own PEM form; null when unusable. Safe from any thread.
  QSslKey getSslKey() const;
  // The default TLS configuration with this identity as local certificate and key.
  QSslConfiguration getSslConfig() const;

  // Replaces key and certificate with a new pair.
  void generateCredentials();

private:
  // The settings-store identity: regenerates whatever is missing or unreadable there.
  IdentityManager();

  QByteArray m_CachedPrivateKey;
  QByteArray m_CachedPemCert;
  QString m_CachedUniqueId;

  // The probe, connection and clip threads read the parsed forms at the same time.
  mutable std::mutex m_ParseLock;
  mutable std::optional<QSslCertificate> m_SslCertificate;
  mutable std::optional<QSslKey> m_SslKey;
};

namespace IdentityManagerTesting {
// Retires the current instance (it stays alive for pointers already handed out), so that the
// next get() is the process's first ask again: tests run several in one process.
void retireCurrent();
} // namespace IdentityManagerTesting
