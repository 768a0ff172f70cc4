// The pairing client's ciphers and signatures against the openssl program and the identity's
// own certificate.

#include "identitymanager.h"
#include "nvcomputer.h"
#include "nvpairingmanager.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// `openssl enc -aes-128-ecb -nopad` over the data, forwards or back.
QByteArray opensslEcb(const QByteArray& data, const QByteArray& key, bool decrypting)
{
  tp_test::TempDir dir;
  tp_test::writeFile(dir.file("in"), data.toStdString());
  std::vector<std::string> argv = {
      "openssl", "enc",          "-aes-128-ecb", "-nopad",       "-K", key.toHex().toStdString(),
      "-in",     dir.file("in"), "-out",         dir.file("out")};
  if (decrypting) {
    argv.push_back("-d");
  }
  const tp_test::RunResult result = tp_test::run(argv);
  EXPECT_EQ(result.status, 0) << result.err;
  return QByteArray::fromStdString(tp_test::readFile(dir.file("out")));
}

// The signature bytes of a PEM certificate as the openssl program prints them.
QByteArray opensslSignature(const QByteArray& pem)
{
  tp_test::TempDir dir;
  tp_test::writeFile(dir.file("cert.pem"), pem.toStdString());
  const tp_test::RunResult full = tp_test::run({"openssl", "x509", "-in", dir.file("cert.pem"), "-noout", "-text"});
  EXPECT_EQ(full.status, 0) << full.err;
  // The last "Signature Value:" block runs to the end of the text.
  const auto at = full.out.rfind("Signature Value:");
  std::string hex;
  for (char c : full.out.substr(at + 16)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += c;
    }
  }
  return QByteArray::fromHex(QByteArray::fromStdString(hex));
}

} // namespace

TEST(PairingCipher, AgreesWithTheOpensslProgramAndZeroesATrailingPartialBlock)
{
  const QByteArray keyWithZeros = QByteArray::fromHex("00112233445566778899aabbcc00ee00");
  const QByteArray randomKey = NvPairingManager::generateRandomBytes(16);
  struct Case {
    int length;
    QByteArray key;
  };
  const Case cases[] = {{16, randomKey}, {32, keyWithZeros}, {48, randomKey},    {272, keyWithZeros},
                        {0, randomKey},  {5, randomKey},     {36, keyWithZeros}, {47, randomKey}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const QByteArray data = NvPairingManager::generateRandomBytes(c.length);
    const qsizetype whole = c.length - c.length % 16;
    const QByteArray tail(c.length - whole, '\0');

    const QByteArray encrypted = NvPairingManager::encrypt(data, c.key);
    ASSERT_EQ(encrypted.size(), c.length);
    const QByteArray decrypted = NvPairingManager::decrypt(data, c.key);
    ASSERT_EQ(decrypted.size(), c.length);
    EXPECT_EQ(encrypted.mid(whole), tail);
    EXPECT_EQ(decrypted.mid(whole), tail);
    if (whole > 0) {
      EXPECT_EQ(encrypted.left(whole), opensslEcb(data.left(whole), c.key, false));
      EXPECT_EQ(decrypted.left(whole), opensslEcb(data.left(whole), c.key, true));
    }
    EXPECT_EQ(NvPairingManager::decrypt(encrypted, c.key), data.left(whole) + tail);
  }
}

TEST(PairingCipher, AKeyOfAnotherLengthIsRefused)
{
  for (int length : {0, 15, 17, 32}) {
    EXPECT_THROW(NvPairingManager::encrypt(QByteArray(16, 'a'), QByteArray(length, 'k')), std::invalid_argument);
    EXPECT_THROW(NvPairingManager::decrypt(QByteArray(16, 'a'), QByteArray(length, 'k')), std::invalid_argument);
  }
}

TEST(PairingSignature, TheClientsSignatureVerifiesWithItsCertificateAndNothingElseDoes)
{
  const QByteArray pem = IdentityManager::get()->getCertificate();
  NvComputer record;
  NvPairingManager pairing(&record);

  const QByteArray message = NvPairingManager::generateRandomBytes(16);
  const QByteArray signature = pairing.signMessage(message);
  EXPECT_EQ(signature.size(), 256);
  EXPECT_TRUE(NvPairingManager::verifySignature(message, signature, pem));

  QByteArray spoiled = signature;
  spoiled[100] = static_cast<char>(spoiled[100] ^ 0x01);
  QByteArray otherMessage = message;
  otherMessage[0] = static_cast<char>(otherMessage[0] ^ 0x01);
  EXPECT_FALSE(NvPairingManager::verifySignature(message, spoiled, pem));
  EXPECT_FALSE(NvPairingManager::verifySignature(otherMessage, signature, pem));
  EXPECT_FALSE(NvPairingManager::verifySignature(message, signature.left(255), pem));
  EXPECT_FALSE(NvPairingManager::verifySignature(message, signature, "-----BEGIN CERTIFICATE-----\nnone\n"));
  EXPECT_FALSE(NvPairingManager::verifySignature(message, signature, QByteArray()));
}

TEST(PairingSignature, ACertificatesSignatureBytesAreTheOnesItCarries)
{
  const QByteArray pem = IdentityManager::get()->getCertificate();
  const QByteArray signature = NvPairingManager::getSignatureFromPemCert(pem);
  EXPECT_EQ(signature.size(), 256);
  EXPECT_EQ(signature, opensslSignature(pem));
  EXPECT_TRUE(NvPairingManager::getSignatureFromPemCert("not a certificate").isEmpty());
  EXPECT_TRUE(NvPairingManager::getSignatureFromPemCert(QByteArray()).isEmpty());
}
