// The client identity: the folder's three files, the refusals that write nothing, the
// certificate and key as openssl reads them, a real TLS handshake with them, and the
// settings-store identity.

#include "identitymanager.h"
#include "kept_certificate.h"
#include "streamingpreferences.h"
#include "support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

namespace {

using tp_test::TempDir;

std::string openssl(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const tp_test::RunResult r = tp_test::run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

bool useDirectory(const std::string& dir, QString* error = nullptr)
{
  QString ignored;
  return IdentityManager::useDirectory(QString::fromStdString(dir), error ? error : &ignored);
}

TEST(IdentityManager, AnEmptyFolderGetsThreeFilesAndTheKeyIsOwnerOnly)
{
  TempDir dir;
  const std::string id = dir.file("id");
  ASSERT_TRUE(useDirectory(id));
  EXPECT_TRUE(IdentityManager::createdNewIdentity());
  EXPECT_EQ(tp_test::fileMode(id + "/client.key"), 0600);
  EXPECT_EQ(IdentityManager::certificatePath(QString::fromStdString(id)).toStdString(), id + "/client.pem");

  IdentityManager* identity = IdentityManager::get();
  EXPECT_EQ(tp_test::readFile(id + "/client.pem"), identity->getCertificate().toStdString());
  EXPECT_EQ(tp_test::readFile(id + "/client.key"), identity->getPrivateKey().toStdString());
  EXPECT_EQ(tp_test::readFile(id + "/uniqueid.txt"), identity->getUniqueId().toStdString() + "\n");
  EXPECT_TRUE(identity->getPrivateKey().startsWith("-----BEGIN PRIVATE KEY-----\n")); // PKCS#8, unencrypted
}

TEST(IdentityManager, TheCertificateAndKeyCarryEveryField)
{
  TempDir dir;
  const std::string id = dir.file("id");
  const qint64 before = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(useDirectory(id));
  const std::string pem = id + "/client.pem";
  const std::string key = id + "/client.key";

  const std::string text = openssl({"x509", "-in", pem, "-noout", "-text"});
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 0 (0x0)"), std::string::npos);
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_EQ(openssl({"x509", "-in", pem, "-noout", "-subject", "-issuer", "-nameopt", "RFC2253"}),
            "subject=CN=Tallowfen GameStream Client\nissuer=CN=Tallowfen GameStream Client\n");

  // Valid from generation for 630720000 seconds.
  const std::string dates = openssl({"x509", "-in", pem, "-noout", "-startdate", "-enddate", "-dateopt", "iso_8601"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dates, m, std::regex("notBefore=(\\S+ \\S+)Z\nnotAfter=(\\S+ \\S+)Z"))) << dates;
  QDateTime notBefore = QDateTime::fromString(QString::fromStdString(m[1]), "yyyy-MM-dd hh:mm:ss");
  QDateTime notAfter = QDateTime::fromString(QString::fromStdString(m[2]), "yyyy-MM-dd hh:mm:ss");
  notBefore.setTimeSpec(Qt::UTC);
  notAfter.setTimeSpec(Qt::UTC);
  ASSERT_TRUE(notBefore.isValid() && notAfter.isValid()) << dates;
  EXPECT_EQ(notBefore.secsTo(notAfter), 630720000);
  EXPECT_LE(std::llabs(notBefore.toSecsSinceEpoch() - before), 60) << dates;

  // Self-signed with the key of the key file.
  EXPECT_EQ(openssl({"verify", "-CAfile", pem, pem}), pem + ": OK\n");
  EXPECT_NE(openssl({"pkey", "-in", key, "-noout", "-text"}).find("Private-Key: (2048 bit, 2 primes)"), std::string::npos);
  EXPECT_EQ(openssl({"pkey", "-in", key, "-pubout"}), openssl({"x509", "-in", pem, "-noout", "-pubkey"}));
}

TEST(IdentityManager, TheKeyGoesToTheTlsLayerInItsAlgorithmsOwnForm)
{
  TempDir dir;
  ASSERT_TRUE(useDirectory(dir.file("id")));
  const QSslKey key = IdentityManager::get()->getSslKey();
  ASSERT_FALSE(key.isNull());
  EXPECT_EQ(key.algorithm(), QSsl::Rsa);
  EXPECT_EQ(key.length(), 2048);
  EXPECT_FALSE(IdentityManager::get()->getSslCertificate().isNull());
}

// A TLS server that demands a client certificate and trusts only ours.
TEST(IdentityManager, TheIdentityPassesARealClientCertificateHandshake)
{
  TempDir dir;
  const std::string id = dir.file("id");
  ASSERT_TRUE(useDirectory(id));
  ASSERT_TRUE(test::kept_certificate("Test Host", dir.file("host.key"), dir.file("host.pem")));

  tp_test::RunOptions o;
  // s_server stops at the end of its standard input: give it one that stays open.
  const std::string command = "sleep 60 | openssl s_server -accept 127.0.0.1:0 -cert '" + dir.file("host.pem") +
                              "' -key '" + dir.file("host.key") + "' -Verify 1 -verify_return_error -CAfile '" + id +
                              "/client.pem' -naccept 1";
  const int server = tp_test::spawn({"sh", "-c", command}, o, dir.file("server.out"), dir.file("server.err"));
  ASSERT_GT(server, 0);
  int port = 0;
  for (int i = 0; i < 200 && port == 0; i++) {
    std::smatch m;
    const std::string out = tp_test::readFile(dir.file("server.out"));
    if (std::regex_search(out, m, std::regex("ACCEPT 127\\.0\\.0\\.1:(\\d+)"))) {
      port = std::stoi(m[1]);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_NE(port, 0) << tp_test::readFile(dir.file("server.err"));

  QSslSocket socket;
  QSslConfiguration config = IdentityManager::get()->getSslConfig();
  config.setPeerVerifyMode(QSslSocket::VerifyNone); // the host is pinned elsewhere; here the client is tested
  socket.setSslConfiguration(config);
  socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  const bool encrypted = socket.waitForEncrypted(15000);
  EXPECT_TRUE(encrypted) << socket.errorString().toStdString();
  if (encrypted) {
    socket.write("hello\n");
    socket.flush();
    socket.waitForBytesWritten(5000);
  }
  socket.disconnectFromHost();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-server, SIGKILL);
  tp_test::waitFor(server, 5000);
  const std::string log = tp_test::readFile(dir.file("server.out")) + tp_test::readFile(dir.file("server.err"));
  EXPECT_NE(log.find("Tallowfen GameStream Client"), std::string::npos) << log;
  EXPECT_EQ(log.find("verify error"), std::string::npos) << log;
}

TEST(IdentityManager, HalfFoldersKeepWhatTheyHaveAndFillTheRest)
{
  TempDir dir;
  const std::string full = dir.file("full");
  ASSERT_TRUE(useDirectory(full));
  const std::string pem = tp_test::readFile(full + "/client.pem");
  const std::string key = tp_test::readFile(full + "/client.key");

  // Both PEM files and no unique id: the credentials stay, a unique id is added, nothing new.
  const std::string noId = dir.file("noid");
  std::filesystem::create_directories(noId);
  tp_test::writeFile(noId + "/client.pem", pem);
  tp_test::writeFile(noId + "/client.key", key);
  ASSERT_TRUE(useDirectory(noId));
  EXPECT_EQ(tp_test::readFile(noId + "/client.pem"), pem);
  EXPECT_FALSE(tp_test::readFile(noId + "/uniqueid.txt").empty());
  EXPECT_EQ(IdentityManager::get()->getCertificate().toStdString(), pem);

  // A unique id only (white space around it ignored): new credentials, the id kept.
  const std::string idOnly = dir.file("idonly");
  std::filesystem::create_directories(idOnly);
  tp_test::writeFile(idOnly + "/uniqueid.txt", "  abc  \n");
  ASSERT_TRUE(useDirectory(idOnly));
  EXPECT_EQ(IdentityManager::get()->getUniqueId(), "abc");
  EXPECT_EQ(tp_test::readFile(idOnly + "/uniqueid.txt"), "  abc  \n");
  EXPECT_NE(tp_test::readFile(idOnly + "/client.pem"), pem);
}

TEST(IdentityManager, ARefusedFolderLeavesTheCurrentIdentityInPlace)
{
  TempDir dir;
  ASSERT_TRUE(useDirectory(dir.file("good")));
  IdentityManager* current = IdentityManager::get();
  const std::string bad = dir.file("bad");
  std::filesystem::create_directories(bad);
  tp_test::writeFile(bad + "/client.key", "x");
  QString error;
  EXPECT_FALSE(useDirectory(bad, &error));
  EXPECT_TRUE(error.contains("is incomplete"));
  EXPECT_EQ(IdentityManager::get(), current);
}

TEST(IdentityManager, UniqueIdsAreLowerCaseHexWithoutLeadingZeros)
{
  bool sawShort = false;
  for (int i = 0; i < 400; i++) {
    const std::string id = IdentityManager::generateUniqueId().toStdString();
    ASSERT_TRUE(std::regex_match(id, std::regex("[1-9a-f][0-9a-f]{0,15}|0"))) << id;
    sawShort = sawShort || id.size() < 16;
  }
  EXPECT_TRUE(sawShort);
}

TEST(IdentityManager, ParsedFormsAreSafeToReadFromSeveralThreads)
{
  TempDir dir;
  ASSERT_TRUE(useDirectory(dir.file("id")));
  IdentityManager fresh(IdentityManager::get()->getCertificate(), IdentityManager::get()->getPrivateKey(), "1");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      const QSslConfiguration config = fresh.getSslConfig();
      if (!config.privateKey().isNull() && !config.localCertificate().isNull()) {
        good++;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(good.load(), 4);
}

// Without a folder the identity lives in the settings store, whose file then holds a private
// key and is kept owner-only, also across later saves.
TEST(IdentityManager, TheSettingsStoreIdentityKeepsItsFileOwnerOnly)
{
  IdentityManagerTesting::retireCurrent(); // what an earlier case of the process made current
  TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
  const QString file = QSettings().fileName();
  ASSERT_TRUE(file.startsWith(QString::fromStdString(dir.path())));

  IdentityManager* identity = IdentityManager::get();
  EXPECT_FALSE(identity->getSslKey().isNull());
  EXPECT_EQ(tp_test::fileMode(file.toStdString()), 0600);
  QSettings settings;
  EXPECT_EQ(settings.value("key").toByteArray(), identity->getPrivateKey());
  EXPECT_EQ(settings.value("certificate").toByteArray(), identity->getCertificate());
  EXPECT_EQ(settings.value("uniqueid").toString(), identity->getUniqueId());

  StreamingPreferences::get()->save();
  EXPECT_EQ(tp_test::fileMode(file.toStdString()), 0600);
}

// A link planted at the settings file's name: the identity that goes into the store neither
// narrows nor fills the file the link names; the player's own file takes the link's place.
TEST(IdentityManager, TheSettingsStoreIdentityNeverGoesThroughALinkAtTheFilesName)
{
  IdentityManagerTesting::retireCurrent(); // what an earlier case of the process made current
  TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
  const std::string file = QSettings().fileName().toStdString();
  const std::string target = dir.file("someone-elses");
  tp_test::writeFile(target, "theirs\n");
  std::filesystem::permissions(target, std::filesystem::perms(0644), std::filesystem::perm_options::replace);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::filesystem::create_symlink(target, file);

  IdentityManager* identity = IdentityManager::get();
  EXPECT_EQ(tp_test::readFile(target), "theirs\n");
  EXPECT_EQ(tp_test::fileMode(target), 0644);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  EXPECT_EQ(tp_test::fileMode(file), 0600);
  QSettings settings;
  EXPECT_EQ(settings.value("key").toByteArray(), identity->getPrivateKey());
  EXPECT_EQ(settings.value("uniqueid").toString(), identity->getUniqueId());
}

// Host tasks on the thread pool may be the first to ask for the identity, several at once: they
// all get one identity, and it is the one the store keeps.
TEST(IdentityManager, FirstAskedFromSeveralThreadsAtOnceThereIsOneIdentity)
{
  IdentityManagerTesting::retireCurrent(); // what an earlier case of the process made current
  TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.path()));
  constexpr int k_Threads = 6;
  std::vector<IdentityManager*> seen(k_Threads, nullptr);
  std::atomic<int> waiting{k_Threads};
  std::vector<std::thread> threads;
  for (int i = 0; i < k_Threads; i++) {
    threads.emplace_back([&, i] {
      waiting--;
      while (waiting.load() > 0) {
        std::this_thread::yield();
      }
      seen[static_cast<size_t>(i)] = IdentityManager::get();
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (IdentityManager* identity : seen) {
    EXPECT_EQ(identity, seen[0]);
  }
  QSettings settings;
  EXPECT_EQ(settings.value("certificate").toByteArray(), seen[0]->getCertificate());
  EXPECT_EQ(settings.value("key").toByteArray(), seen[0]->getPrivateKey());
}

} // namespace
