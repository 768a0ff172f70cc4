// The host list's store: loading from INI fixtures, the sorted list, the writes of the flush
// thread (coalesced, skipped when nothing stored changed, finished before the list goes), a
// write cut off between its two arrays, renaming, the quit completion and the PIN text.

#include "computermanager.h"
#include "host_list_support.h"
#include "hoststore.h"
#include "kept_certificate.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// "uuid/name/apps" of every host, in UUID order.
std::vector<std::string> hostsOf(ComputerManager& manager)
{
  std::vector<std::pair<std::string, std::string>> hosts;
  for (NvComputer* computer : manager.getComputers()) {
    QReadLocker locker(&computer->lock);
    hosts.emplace_back(computer->uuid.toStdString(),
                       computer->uuid.toStdString() + "/" + computer->name.toStdString() + "/" +
                           std::to_string(computer->appList.size()));
  }
  std::sort(hosts.begin(), hosts.end());
  std::vector<std::string> out;
  for (auto& host : hosts) {
    out.push_back(host.second);
  }
  return out;
}

std::vector<std::string> namesOf(ComputerManager& manager)
{
  std::vector<std::string> names;
  for (NvComputer* computer : manager.getComputers()) {
    QReadLocker locker(&computer->lock);
    names.push_back(computer->name.toStdString());
  }
  return names;
}

NvComputer* hostByUuid(ComputerManager& manager, const QString& uuid)
{
  for (NvComputer* computer : manager.getComputers()) {
    if (computer->uuid == uuid) {
      return computer;
    }
  }
  return nullptr;
}

// Counts the list's writes and can hold one at the point between its two arrays.
class WriteGate {
public:
  WriteGate()
  {
    HostStore::setBetweenArraysHook([this] {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Writes++;
      m_Changed.notify_all();
      m_Changed.wait(lock, [this] { return !m_Holding; });
    });
  }
  ~WriteGate()
  {
    release();
    HostStore::setBetweenArraysHook({});
  }
  void hold()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Holding = true;
  }
  void release()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Holding = false;
    m_Changed.notify_all();
  }
  bool waitForWrites(int n)
  {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, std::chrono::seconds{30}, [&] { return m_Writes >= n; });
  }
  int writes()
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Writes;
  }

private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int m_Writes = 0;
  bool m_Holding = false;
};

const char* const k_TwoHosts = R"([hosts]
1\hostname=Den
1\uuid=aaaa
1\localaddress=192.168.1.5
1\localport=47989
1\apps\1\name=Desktop
1\apps\1\id=11
1\apps\size=1
2\hostname=Attic
2\uuid=bbbb
2\apps\1\name=Sketchpad
2\apps\1\id=12
2\apps\2\name=Desktop
2\apps\2\id=11
2\apps\size=2
size=2
)";

class HostStoreTest : public testing::Test {
protected:
  tp_test::PortableStore m_Store;
};

} // namespace

TEST_F(HostStoreTest, LoadsTheStoreAsItsArraysLeftIt)
{
  struct Case {
    const char* name;
    const char* ini;
    std::vector<std::string> hosts;
  };
  const std::vector<Case> cases = {
      {"neither array", "[General]\nunrelated=1\n", {}},
      {"both arrays empty", "[hosts]\nsize=0\n\n[hostsbackup]\nsize=0\n", {}},
      {"a backup of two beside three hosts: the backup, without apps",
       "[hosts]\n1\\uuid=a\n1\\hostname=A3\n1\\apps\\1\\name=X\n1\\apps\\1\\id=1\n1\\apps\\size=1\n"
       "2\\uuid=b\n2\\hostname=B3\n3\\uuid=c\n3\\hostname=C3\nsize=3\n\n"
       "[hostsbackup]\n1\\uuid=a\n1\\hostname=A2\n2\\uuid=b\n2\\hostname=B2\nsize=2\n",
       {"a/A2/0", "b/B2/0"}},
      {"an empty backup beside hosts: the hosts with their apps",
       "[hosts]\n1\\uuid=a\n1\\hostname=A\n1\\apps\\1\\name=X\n1\\apps\\1\\id=1\n1\\apps\\size=1\nsize=1\n\n"
       "[hostsbackup]\nsize=0\n",
       {"a/A/1"}},
      {"entries without a UUID: the later under the empty UUID",
       "[hosts]\n1\\hostname=First\n2\\hostname=Second\n3\\uuid=c\n3\\hostname=C\nsize=3\n", {"/Second/0", "c/C/0"}},
      {"a UUID twice: the later entry", "[hosts]\n1\\uuid=a\n1\\hostname=Old\n2\\uuid=a\n2\\hostname=New\nsize=2\n",
       {"a/New/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_Store.write(c.ini);
    ComputerManager manager(nullptr);
    EXPECT_EQ(hostsOf(manager), c.hosts);
    for (NvComputer* computer : manager.getComputers()) {
      EXPECT_EQ(computer->onlineState, NvComputer::HostStateUnknown);
      EXPECT_EQ(computer->pairingState, NvComputer::PairingUnknown);
      EXPECT_TRUE(computer->activeAddress.isNull());
      EXPECT_FALSE(computer->quitPending);
    }
  }
}

TEST_F(HostStoreTest, TheListIsSortedByLowerCasedNameAndEqualNamesKeepTheirUuidOrder)
{
  struct Case {
    const char* ini;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"[hosts]\n1\\uuid=1\n1\\hostname=beta\n2\\uuid=2\n2\\hostname=Alpha\nsize=2\n", {"Alpha", "beta"}},
      {"[hosts]\n1\\uuid=2\n1\\hostname=pc\n2\\uuid=1\n2\\hostname=PC\nsize=2\n", {"PC", "pc"}},
      {"[hosts]\n1\\uuid=1\n1\\hostname=pc\n2\\uuid=2\n2\\hostname=PC\n3\\uuid=0\n3\\hostname=Den\nsize=3\n",
       {"Den", "pc", "PC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    m_Store.write(c.ini);
    ComputerManager manager(nullptr);
    EXPECT_EQ(namesOf(manager), c.names);
  }
}

TEST_F(HostStoreTest, ARenameIsSignalledAtOnceAndWrittenBeforeTheListGoes)
{
  m_Store.write(k_TwoHosts);
  {
    ComputerManager manager(nullptr);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    NvComputer* den = hostByUuid(manager, QStringLiteral("aaaa"));
    ASSERT_NE(den, nullptr);
    manager.renameHost(den, QStringLiteral("Study"));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<NvComputer*>(), den);
  }

  QSettings settings;
  EXPECT_FALSE(settings.childGroups().contains(QStringLiteral("hostsbackup")));
  ASSERT_EQ(settings.beginReadArray(QStringLiteral("hosts")), 2);
  settings.setArrayIndex(0);
  EXPECT_EQ(settings.value(QStringLiteral("uuid")).toString(), "aaaa");
  EXPECT_EQ(settings.value(QStringLiteral("hostname")).toString(), "Study");
  EXPECT_TRUE(settings.value(QStringLiteral("customname")).toBool());
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 1);
  settings.endArray();
  settings.setArrayIndex(1);
  EXPECT_EQ(settings.value(QStringLiteral("uuid")).toString(), "bbbb");
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 2);
  settings.endArray();
  settings.endArray();

  // The name stays the user's after a reload.
  ComputerManager reloaded(nullptr);
  NvComputer* study = hostByUuid(reloaded, QStringLiteral("aaaa"));
  ASSERT_NE(study, nullptr);
  EXPECT_EQ(study->name, "Study");
  EXPECT_TRUE(study->customName);
}

TEST_F(HostStoreTest, RenamesDuringAWriteLeadToOneFurtherWrite)
{
  m_Store.write(k_TwoHosts);
  WriteGate gate;
  {
    ComputerManager manager(nullptr);
    NvComputer* den = hostByUuid(manager, QStringLiteral("aaaa"));
    ASSERT_NE(den, nullptr);
    gate.hold();
    manager.renameHost(den, QStringLiteral("Name 0"));
    ASSERT_TRUE(gate.waitForWrites(1));
    for (int i = 1; i <= 10; i++) {
      manager.renameHost(den, QStringLiteral("Name %1").arg(i));
    }
    gate.release();
    ASSERT_TRUE(gate.waitForWrites(2));
  }
  EXPECT_EQ(gate.writes(), 2);
  ComputerManager reloaded(nullptr);
  EXPECT_EQ(hostByUuid(reloaded, QStringLiteral("aaaa"))->name, "Name 10");
}

TEST_F(HostStoreTest, OnlyAChangedStoredFieldIsWritten)
{
  m_Store.write(k_TwoHosts);
  const tp_test::TempDir dir;
  ASSERT_TRUE(test::kept_certificate("Den", dir.file("den.key"), dir.file("den.pem")));
  const QSslCertificate cert(QByteArray::fromStdString(tp_test::readFile(dir.file("den.pem"))));
  ASSERT_FALSE(cert.isNull());

  WriteGate gate;
  {
    ComputerManager manager(nullptr);
    NvComputer* den = hostByUuid(manager, QStringLiteral("aaaa"));
    for (int state : {NvComputer::HostStateOnline, NvComputer::HostStateOffline}) {
      {
        QWriteLocker locker(&den->lock);
        den->onlineState = state;
        den->pairingState = NvComputer::Paired;
        den->activeAddress = den->localAddress;
        den->currentGame = 7;
      }
      manager.handleComputerStateChanged(den);
    }
  }
  EXPECT_EQ(gate.writes(), 0);

  {
    ComputerManager manager(nullptr);
    NvComputer* den = hostByUuid(manager, QStringLiteral("aaaa"));
    {
      QWriteLocker locker(&den->lock);
      den->serverCert = cert;
    }
    manager.handleComputerStateChanged(den);
    manager.handleComputerStateChanged(den);
  }
  EXPECT_EQ(gate.writes(), 1);
  ComputerManager reloaded(nullptr);
  EXPECT_EQ(hostByUuid(reloaded, QStringLiteral("aaaa"))->serverCert, cert);
}

TEST_F(HostStoreTest, AWriteCutOffBetweenItsArraysIsLoadedFromTheBackup)
{
  m_Store.write(k_TwoHosts);
  // The child re-runs this test in a fresh process: it must write the parent's store.
  static const char* const k_StoreVariable = "TP_HOST_STORE_TEST_FILE";
  if (getenv(k_StoreVariable) == nullptr) {
    setenv(k_StoreVariable, m_Store.file().c_str(), 1);
  }
  const std::string storeFile = getenv(k_StoreVariable);

  EXPECT_EXIT(
      {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QFileInfo(QString::fromStdString(storeFile)).absolutePath() + QStringLiteral("/.."));
        HostStore::setBetweenArraysHook([] { raise(SIGKILL); });
        ComputerManager manager(nullptr);
        manager.renameHost(hostByUuid(manager, QStringLiteral("aaaa")), QStringLiteral("Study"));
        // The flush thread ends the process.
        for (;;) {
          QThread::msleep(100);
        }
      },
      testing::KilledBySignal(SIGKILL), "");
  unsetenv(k_StoreVariable);

  {
    QSettings settings;
    EXPECT_EQ(settings.beginReadArray(QStringLiteral("hostsbackup")), 2);
    settings.endArray();
  }
  ComputerManager reloaded(nullptr);
  EXPECT_EQ(hostsOf(reloaded), (std::vector<std::string>{"aaaa/Study/0", "bbbb/Attic/0"}));
}

TEST_F(HostStoreTest, AQuitIsCompletedOnceWhenTheHostShowsNoRunningGame)
{
  m_Store.write(k_TwoHosts);
  ComputerManager manager(nullptr);
  NvComputer* den = hostByUuid(manager, QStringLiteral("aaaa"));
  std::vector<std::string> order;
  QObject::connect(&manager, &ComputerManager::computerStateChanged, [&](NvComputer*) { order.push_back("state"); });
  QObject::connect(&manager, &ComputerManager::quitAppCompleted, [&](const QVariant& error) {
    order.push_back(error.isValid() ? "quit failed" : "quit done");
  });

  {
    QWriteLocker locker(&den->lock);
    den->quitPending = true;
    den->currentGame = 5;
  }
  manager.handleComputerStateChanged(den);
  {
    QWriteLocker locker(&den->lock);
    den->currentGame = 0;
  }
  manager.handleComputerStateChanged(den);
  manager.handleComputerStateChanged(den);
  EXPECT_EQ(order, (std::vector<std::string>{"state", "state", "quit done", "state"}));
  EXPECT_FALSE(den->quitPending);
}

TEST_F(HostStoreTest, ThePinIsFourDecimalDigits)
{
  ComputerManager manager(nullptr);
  const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
  bool leadingZero = false;
  for (int i = 0; i < 2000; i++) {
    const QString pin = manager.generatePinString();
    ASSERT_TRUE(fourDigits.match(pin).hasMatch()) << pin.toStdString();
    leadingZero = leadingZero || pin.startsWith(QLatin1Char('0'));
  }
  // One draw in ten is below 1000.
  EXPECT_TRUE(leadingZero);
}

TEST_F(HostStoreTest, NoRecordIsNoHost)
{
  m_Store.write(k_TwoHosts);
  WriteGate gate;
  {
    ComputerManager manager(nullptr);
    QSignalSpy changed(&manager, &ComputerManager::computerStateChanged);
    manager.renameHost(nullptr, QStringLiteral("Study"));
    manager.clientSideAttributeUpdated(nullptr);
    manager.handleComputerStateChanged(nullptr);
    manager.saveHost(nullptr);
    manager.deleteHost(nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(hostsOf(manager), (std::vector<std::string>{"aaaa/Den/1", "bbbb/Attic/2"}));
  }
  EXPECT_EQ(gate.writes(), 0);
}
