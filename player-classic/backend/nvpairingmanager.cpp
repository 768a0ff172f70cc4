#include "nvpairingmanager.h"

#include "nvhttp.h"

#include <openssl/x509.h>
#include <openssl/evp.h>

void NvPairingManager::X509Free::operator()(X509* x) const { X509_free(x); }
void NvPairingManager::KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }

NvPairingManager::NvPairingManager(NvComputer*) {}
NvPairingManager::~NvPairingManager() = default;

NvPairingManager::PairingResult NvPairingManager::pair(QString, QString, QSslCertificate&) { return Failed; }
QByteArray NvPairingManager::generateRandomBytes(int) { return {}; }
QByteArray NvPairingManager::encrypt(const QByteArray&, const QByteArray&) { return {}; }
QByteArray NvPairingManager::decrypt(const QByteArray&, const QByteArray&) { return {}; }
QByteArray NvPairingManager::getSignatureFromCert(X509*) { return {}; }
QByteArray NvPairingManager::getSignatureFromPemCert(const QByteArray&) { return {}; }
bool NvPairingManager::verifySignature(const QByteArray&, const QByteArray&, const QByteArray&) { return false; }
QByteArray NvPairingManager::signMessage(const QByteArray&) { return {}; }
QByteArray NvPairingManager::saltPin(const QByteArray&, QString) { return {}; }
