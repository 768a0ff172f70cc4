// Host polling: against our engine (online, paired with its app list stored, offline once when
// it stops and online again when it returns; a host that unpaired this player under the pinned
// certificate; a certificate that is not the host's; another host at the address) and against
// the scripted host (each distinct address asked once per pass, two passes before an online
// host goes offline, the app list on the first success and every 10th poll, stopping and
// deleting while every request is held).

#include "computermanager.h"
#include "engine_host.h"
#include "host_list_support.h"
#include "identitymanager.h"
#include "kept_certificate.h"
#include "kept_identity.h"
#include "nvhttp.h"
#include "pcmonitorthread.h"
#include "peer.h"

#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Sketchpad"}]})";

struct StoredHost {
  QString uuid;
  QString name;
  QList<NvAddress> addresses; // local, remote, manual
  QByteArray serverCert;
};

// Writes the hosts as the flush thread would.
void storeHosts(const std::vector<StoredHost>& hosts)
{
  QSettings settings;
  settings.clear();
  settings.beginWriteArray(QStringLiteral("hosts"));
  for (size_t i = 0; i < hosts.size(); i++) {
    settings.setArrayIndex(static_cast<int>(i));
    const StoredHost& host = hosts[i];
    settings.setValue(QStringLiteral("uuid"), host.uuid);
    settings.setValue(QStringLiteral("hostname"), host.name);
    const char* const keys[] = {"local", "remote", "manual"};
    for (int k = 0; k < host.addresses.size() && k < 3; k++) {
      settings.setValue(QString::fromLatin1(keys[k]) + QStringLiteral("address"), host.addresses[k].address());
      settings.setValue(QString::fromLatin1(keys[k]) + QStringLiteral("port"), host.addresses[k].port());
    }
    settings.setValue(QStringLiteral("srvcert"), host.serverCert);
  }
  settings.endArray();
}

NvComputer* onlyHost(ComputerManager& manager)
{
  const QList<NvComputer*> hosts = manager.getComputers();
  return hosts.size() == 1 ? hosts.front() : nullptr;
}

int stateOf(NvComputer* computer)
{
  QReadLocker locker(&computer->lock);
  return computer->onlineState;
}

NvAddress loopback(int port)
{
  return NvAddress(QStringLiteral("127.0.0.1"), static_cast<unsigned short>(port));
}

size_t countRequests(const tp_test::GamestreamPeer& peer, const std::string& path)
{
  const std::vector<std::string> requests = peer.requests();
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const std::string& target) {
    return target.substr(0, target.find('?')) == path;
  }));
}

class HostPolling : public testing::Test {
protected:
  void TearDown() override { PcMonitorThread::setPauseSliceMs(PcMonitorThread::k_PauseSliceMs); }

  tp_test::TempDir m_Dir;
  tp_test::PortableStore m_Store;
  tp_test::LogCapture m_Log;
};

class EnginePolling : public HostPolling {
protected:
  void SetUp() override
  {
    m_Engine.pair_client();
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    m_EngineCert = QByteArray::fromStdString(m_Engine.server_cert_pem());
    NvHTTP http(loopback(m_Engine.http_port()), 0, QSslCertificate(), true);
    m_Uuid = NvHTTP::getXmlString(http.getServerInfo(NvHTTP::LogError), QStringLiteral("uniqueid"));
    ASSERT_FALSE(m_Uuid.isEmpty());
  }

  void useIdentity(bool paired)
  {
    const std::string dir = m_Dir.file(paired ? "paired" : "fresh");
    if (paired) {
      std::filesystem::create_directories(dir);
      std::filesystem::copy_file(m_Engine.client_cert(), dir + "/client.pem");
      std::filesystem::copy_file(m_Engine.client_key(), dir + "/client.key");
    }
    QString error;
    const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Folder, dir);
    ASSERT_TRUE(IdentityManager::useDirectory(QString::fromStdString(dir), &error)) << error.toStdString();
  }

  test::engine_host_t m_Engine{TF_ENGINE_PATH};
  QByteArray m_EngineCert;
  QString m_Uuid;
};

} // namespace

TEST_F(EnginePolling, APairedHostComesOnlineGoesOfflineOnceWhenStoppedAndReturns)
{
  useIdentity(true);
  storeHosts({{m_Uuid, QStringLiteral("Den"), {loopback(m_Engine.http_port())}, m_EngineCert}});
  PcMonitorThread::setPauseSliceMs(10);
  {
    ComputerManager manager(nullptr);
    NvComputer* den = onlyHost(manager);
    ASSERT_NE(den, nullptr);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    manager.startPolling();

    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] {
      QReadLocker locker(&den->lock);
      return den->onlineState == NvComputer::HostStateOnline && den->appList.size() == 2;
    }));
    {
      QReadLocker locker(&den->lock);
      EXPECT_EQ(den->pairingState, NvComputer::Paired);
      EXPECT_EQ(den->activeAddress, loopback(m_Engine.http_port()));
      EXPECT_EQ(den->appList[0].name, "Desktop");
      EXPECT_FALSE(den->appList[0].isAppCollectorGame);
    }
    EXPECT_EQ(m_Log.count(QStringLiteral("is now online at")), 1);
    EXPECT_EQ(m_Log.count(QStringLiteral("\"127.0.0.1:%1\"").arg(m_Engine.http_port())), 1) << m_Log.joined();

    ASSERT_TRUE(m_Engine.stop().has_value());
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return stateOf(den) == NvComputer::HostStateOffline; }));
    const int changesWhenOffline = static_cast<int>(changed.count());
    EXPECT_EQ(changed.last().at(0).value<NvComputer*>(), den);

    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return stateOf(den) == NvComputer::HostStateOnline; }));
    tp_test::waitUnderEventLoop([&] { return changed.count() > changesWhenOffline; });
    EXPECT_EQ(m_Log.count(QStringLiteral("is now offline")), 1);
    EXPECT_EQ(m_Log.count(QStringLiteral("is now online at")), 2);
    manager.stopPollingAsync();
  }

  // The app list went to the store with the host.
  QSettings settings;
  ASSERT_EQ(settings.beginReadArray(QStringLiteral("hosts")), 1);
  settings.setArrayIndex(0);
  ASSERT_EQ(settings.beginReadArray(QStringLiteral("apps")), 2);
  settings.setArrayIndex(1);
  EXPECT_EQ(settings.value(QStringLiteral("name")).toString(), "Sketchpad");
  settings.endArray();
  settings.endArray();
}

TEST_F(EnginePolling, WhatTheHostAnswersAnUnpairedPlayer)
{
  useIdentity(false);
  const QByteArray otherCert = QByteArray::fromStdString(tp_test::readFile(m_Engine.client_cert().string()));
  struct Case {
    const char* name;
    bool sameUuid;
    QByteArray pinned;
    int state;
    int pairing;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"no pinned certificate", true, QByteArray(), NvComputer::HostStateOnline, NvComputer::NotPaired, nullptr},
      // The host's own 401 through the pinned certificate: it no longer knows this player.
      {"the host's certificate pinned", true, m_EngineCert, NvComputer::HostStateOnline, NvComputer::NotPaired,
       nullptr},
      {"another certificate pinned", true, otherCert, NvComputer::HostStateOffline, NvComputer::PairingUnknown,
       nullptr},
      {"another host's UUID", false, QByteArray(), NvComputer::HostStateOffline, NvComputer::PairingUnknown,
       "Found unexpected PC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString uuid = c.sameUuid ? m_Uuid : QStringLiteral("another");
    storeHosts({{uuid, QStringLiteral("Den"), {loopback(m_Engine.http_port())}, c.pinned}});
    ComputerManager manager(nullptr);
    NvComputer* den = onlyHost(manager);
    ASSERT_NE(den, nullptr);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    manager.startPolling();
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return changed.count() > 0; }));
    {
      QReadLocker locker(&den->lock);
      EXPECT_EQ(den->onlineState, c.state);
      EXPECT_EQ(den->pairingState, c.pairing);
      EXPECT_EQ(den->uuid, uuid);
      EXPECT_TRUE(den->appList.isEmpty());
    }
    if (c.logLine != nullptr) {
      EXPECT_GE(m_Log.count(QString::fromLatin1(c.logLine)), 1);
    }
    manager.stopPollingAsync();
  }
}

namespace {

std::string serverInfo(const std::string& uuid, const std::string& pairStatus, const std::string& httpsPort)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"200\"><hostname>Attic</hostname>"
         "<appversion>7.1.431.0</appversion><uniqueid>" +
         uuid + "</uniqueid><HttpsPort>" + httpsPort + "</HttpsPort><PairStatus>" + pairStatus +
         "</PairStatus><currentgame>0</currentgame><state>SERVER_FREE</state></root>";
}

// A host's two services: plain HTTP and, with a certificate the record pins, HTTPS.
struct ScriptedHost {
  ScriptedHost(tp_test::TempDir& dir, const std::string& uuid, const std::string& pairStatus, bool withApps = true)
  {
    const std::string key = dir.file("host.key");
    const std::string cert = dir.file("host.pem");
    EXPECT_TRUE(test::kept_certificate("Attic", key, cert));
    certificate = QByteArray::fromStdString(tp_test::readFile(cert));
    const std::string appList =
        std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"200\">") +
        (withApps ? "<App><AppTitle>Desktop</AppTitle><ID>11</ID><IsHdrSupported>0</IsHdrSupported></App>"
                    "<App><AppTitle>Bench</AppTitle><ID>12</ID><IsHdrSupported>1</IsHdrSupported></App>"
                  : "") +
        "</root>";
    // The HTTPS side needs its own port before the plain side can name it.
    https = std::make_unique<tp_test::GamestreamPeer>(
        "{\"tls\":true,\"cert\":" + tp_test::jsonString(cert) + ",\"key\":" + tp_test::jsonString(key) +
        ",\"routes\":{\"/serverinfo\":" + tp_test::jsonString(serverInfo(uuid, pairStatus, "@PORT@")) +
        ",\"/applist\":" + tp_test::jsonString(appList) + "}}");
    http = std::make_unique<tp_test::GamestreamPeer>("{\"routes\":{\"/serverinfo\":" +
                                                     tp_test::jsonString(serverInfo(uuid, pairStatus, std::to_string(https->port()))) +
                                                     "}}");
  }

  QByteArray certificate;
  std::unique_ptr<tp_test::GamestreamPeer> https;
  std::unique_ptr<tp_test::GamestreamPeer> http;
};

} // namespace

TEST_F(HostPolling, APairedHostsAppListComesOnTheFirstSuccessAndEveryTenthPoll)
{
  PcMonitorThread::setPauseSliceMs(5);
  struct Case {
    const char* name;
    const char* pairStatus;
    bool withApps;
    size_t polls; // at least
    std::function<size_t(size_t)> appLists; // of the number of polls
  };
  const std::vector<Case> cases = {
      {"paired", "1", true, 12, [](size_t polls) { return 1 + (polls - 1) / PcMonitorThread::k_PollsPerAppListFetch; }},
      {"not paired", "0", true, 6, [](size_t) { return size_t{0}; }},
      // An empty list changes nothing and is asked for again on the next poll.
      {"paired, no apps", "1", false, 6, [](size_t polls) { return polls; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(m_Dir, "attic-uuid", c.pairStatus, c.withApps);
    ASSERT_GT(host.http->port(), 0);
    storeHosts({{QStringLiteral("attic-uuid"), QStringLiteral("Attic"), {loopback(host.http->port())},
                 host.certificate}});
    size_t polls = 0;
    size_t appLists = 0;
    {
      ComputerManager manager(nullptr);
      manager.startPolling();
      ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return countRequests(*host.https, "/serverinfo") >= c.polls; }));
      manager.stopPollingAsync();
      // The list waits for its threads as it goes: the counts below are final.
    }
    polls = countRequests(*host.https, "/serverinfo");
    appLists = countRequests(*host.https, "/applist");
    EXPECT_EQ(countRequests(*host.http, "/serverinfo"), polls);
    EXPECT_EQ(appLists, c.appLists(polls)) << polls;
  }
}

TEST_F(HostPolling, EachDistinctAddressIsAskedOncePerPassAndAnOnlineHostGetsTwoPasses)
{
  ScriptedHost host(m_Dir, "attic-uuid", "0");
  // Answers every request with an error reply.
  tp_test::GamestreamPeer refusing("{\"routes\":{}}");
  const NvAddress answering = loopback(host.http->port());
  const NvAddress failing = loopback(refusing.port());

  storeHosts({{QStringLiteral("attic-uuid"), QStringLiteral("Attic"), {failing, failing, failing}, QByteArray()}});
  {
    ComputerManager manager(nullptr);
    NvComputer* attic = onlyHost(manager);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    manager.startPolling();
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return changed.count() > 0; }));
    // A host never reached gets one pass; the three equal addresses are one.
    EXPECT_EQ(stateOf(attic), NvComputer::HostStateOffline);
    EXPECT_EQ(countRequests(refusing, "/serverinfo"), 1u);
    manager.stopPollingAsync();
  }

  // Online at the local address, which then stops answering: the failing remote and manual
  // addresses (one address) are asked once in each of the two passes.
  const size_t before = countRequests(refusing, "/serverinfo");
  storeHosts({{QStringLiteral("attic-uuid"), QStringLiteral("Attic"), {answering, failing, failing}, QByteArray()}});
  {
    ComputerManager manager(nullptr);
    NvComputer* attic = onlyHost(manager);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    manager.startPolling();
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return stateOf(attic) == NvComputer::HostStateOnline; }));
    EXPECT_EQ(countRequests(refusing, "/serverinfo"), before);
    host.http.reset();
    ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return stateOf(attic) == NvComputer::HostStateOffline; }));
    EXPECT_EQ(countRequests(refusing, "/serverinfo"), before + 2);
    EXPECT_EQ(m_Log.count(QStringLiteral("is now offline")), 2);
    manager.stopPollingAsync();
  }
}

TEST_F(HostPolling, StoppingAndDeletingDoNotWaitForHeldRequests)
{
  tp_test::GamestreamPeer silent("{\"silent\":true}");
  storeHosts({{QStringLiteral("a"), QStringLiteral("Attic"), {loopback(silent.port())}, QByteArray()},
              {QStringLiteral("b"), QStringLiteral("Den"), {loopback(silent.port())}, QByteArray()}});
  auto owned = std::make_unique<ComputerManager>(nullptr);
  ComputerManager& manager = *owned;
  QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
  manager.startPolling();
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return silent.connections() >= 2; }));

  // A stop that waited would see both requests time out and mark the hosts offline first.
  manager.stopPollingAsync();
  for (NvComputer* computer : manager.getComputers()) {
    EXPECT_EQ(stateOf(computer), NvComputer::HostStateUnknown);
  }
  EXPECT_EQ(changed.count(), 0);

  // Polling again gives each host a new thread while the old ones are still held.
  const int held = silent.connections();
  manager.startPolling();
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return silent.connections() >= held + 2; }));

  // The deletion returns at once; the record goes after its threads end, which still mark it
  // offline and queue that change for a host the list no longer has.
  NvComputer* attic = manager.getComputers().front();
  manager.deleteHost(attic);
  // A second deletion of the same host finds it gone and leaves it to the first.
  manager.deleteHost(attic);
  EXPECT_EQ(stateOf(attic), NvComputer::HostStateUnknown);
  QThreadPool::globalInstance()->waitForDone();
  ASSERT_EQ(manager.getComputers().size(), 1);
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return changed.count() > 0; }));
  tp_test::waitUnderEventLoop([] { return false; }, std::chrono::milliseconds{300});
  for (const QList<QVariant>& signal : changed) {
    EXPECT_NE(signal.at(0).value<NvComputer*>(), attic);
  }
  manager.stopPollingAsync();

  // The list goes only after a deletion still waiting for a held request, and the store then
  // holds neither host.
  manager.deleteHost(manager.getComputers().front());
  owned.reset();
  QSettings settings;
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("hosts")), 0);
  settings.endArray();
}

TEST_F(HostPolling, PollingRunsFromTheFirstStartToTheMatchingLastStop)
{
  PcMonitorThread::setPauseSliceMs(5);
  // Answers every request with an error reply, so each poll is one request.
  tp_test::GamestreamPeer refusing("{\"routes\":{}}");
  storeHosts({{QStringLiteral("a"), QStringLiteral("Attic"), {loopback(refusing.port())}, QByteArray()}});
  ComputerManager manager(nullptr);
  auto polls = [&] { return countRequests(refusing, "/serverinfo"); };

  manager.startPolling();
  manager.startPolling();
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return polls() >= 1; }));
  manager.stopPollingAsync();
  const size_t afterOneStop = polls();
  EXPECT_TRUE(tp_test::waitUnderEventLoop([&] { return polls() >= afterOneStop + 3; }));

  manager.stopPollingAsync();
  // A poll already under way may still finish; none starts after it, over many pauses.
  tp_test::waitUnderEventLoop([] { return false; }, std::chrono::milliseconds{300});
  const size_t stopped = polls();
  tp_test::waitUnderEventLoop([] { return false; }, std::chrono::milliseconds{1000});
  EXPECT_EQ(polls(), stopped);
}

TEST_F(HostPolling, AHostWithoutAnAddressIsOfflineAfterItsFirstPoll)
{
  storeHosts({{QStringLiteral("a"), QStringLiteral("Attic"), {}, QByteArray()}});
  ComputerManager manager(nullptr);
  NvComputer* attic = onlyHost(manager);
  QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
  manager.startPolling();
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return changed.count() > 0; }));
  EXPECT_EQ(stateOf(attic), NvComputer::HostStateOffline);
  EXPECT_EQ(m_Log.count(QStringLiteral("\"Attic\" is now offline")), 1);
  manager.stopPollingAsync();
}

TEST_F(HostPolling, APlainHttpRefusalSaysNothingAboutAPairedHost)
{
  // The refusal comes before any HTTPS request, unauthenticated: not the host's word.
  ScriptedHost paired(m_Dir, "attic-uuid", "1");
  tp_test::GamestreamPeer refusing(
      "{\"routes\":{\"/serverinfo\":\"<root status_code=\\\"401\\\" status_message=\\\"Unpaired\\\"/>\"}}");
  storeHosts({{QStringLiteral("attic-uuid"), QStringLiteral("Attic"), {loopback(refusing.port())},
               paired.certificate}});
  ComputerManager manager(nullptr);
  NvComputer* attic = onlyHost(manager);
  QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
  manager.startPolling();
  ASSERT_TRUE(tp_test::waitUnderEventLoop([&] { return changed.count() > 0; }));
  EXPECT_EQ(stateOf(attic), NvComputer::HostStateOffline);
  EXPECT_EQ(countRequests(refusing, "/serverinfo"), 1u);
  manager.stopPollingAsync();
}
