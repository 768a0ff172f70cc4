// The host list model over a host list of the test's own: its roles and the details text over
// records with and without each address, rows that follow hosts as they come, change and go
// (a deleted host leaves both the rows and the host list at once), pairing outcomes and the
// connection test with no service set.

#include "appmodel.h"
#include "computermodel.h"
#include "host_peer.h"
#include "list_models_fixture.h"
#include "streaming/session.h"
#include "tasks_support.h"

#include <QAbstractItemModelTester>
#include <QReadLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

using namespace list_models_test;

namespace {

class ComputerModelTest : public HostListTest {};

QModelIndex row0(ComputerModel& model)
{
  return model.index(0, 0);
}

// Keeps every thread of the global pool busy until released, so that a task started meanwhile
// waits in the queue.
class PoolBlocker {
public:
  PoolBlocker() : m_Threads(QThreadPool::globalInstance()->maxThreadCount())
  {
    for (int i = 0; i < m_Threads; i++) {
      QThreadPool::globalInstance()->start([this] {
        m_Started.release();
        m_Release.acquire();
      });
    }
    m_Started.acquire(m_Threads);
  }
  ~PoolBlocker()
  {
    release();
    QThreadPool::globalInstance()->waitForDone();
  }
  void release()
  {
    m_Release.release(m_Threads - m_Released);
    m_Released = m_Threads;
  }

private:
  const int m_Threads;
  int m_Released = 0;
  QSemaphore m_Started;
  QSemaphore m_Release;
};

} // namespace

TEST_F(ComputerModelTest, RolesCarryTheirNamesAndNothingOutsideThem)
{
  ComputerModel unset;
  EXPECT_EQ(unset.rowCount(), 0);

  ComputerManager& manager = load(hostsIni({}));
  ComputerModel empty;
  empty.initialize(&manager);
  EXPECT_EQ(empty.rowCount(), 0);

  load(hostsIni({{"aaaa", "Den"}}));
  ComputerModel model;
  model.initialize(m_Manager.get());
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.rowCount(row0(model)), 0);
  const QHash<int, QByteArray> expected = {
      {256, "name"}, {257, "online"}, {258, "paired"}, {259, "busy"}, {260, "wakeable"},
      {261, "statusUnknown"}, {262, "serverSupported"}, {263, "details"},
  };
  EXPECT_EQ(model.roleNames(), expected);
  EXPECT_EQ(model.data(row0(model), 256).toString(), QStringLiteral("Den"));
  for (int role : {int(Qt::DisplayRole), 255, 264}) {
    EXPECT_FALSE(model.data(row0(model), role).isValid()) << role;
  }
  EXPECT_FALSE(model.data(QModelIndex(), 256).isValid());
}

TEST_F(ComputerModelTest, TheDetailsAndFlagsOfEachKindOfRecord)
{
  load("[hosts]\n1\\hostname=Den\n1\\uuid=aaaa\n1\\localaddress=192.168.1.5\n1\\localport=47989\nsize=1\n");
  NvComputer* den = host(QStringLiteral("aaaa"));
  ComputerModel model;
  model.initialize(m_Manager.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  struct Case {
    const char* what;
    std::function<void(NvComputer&)> change; // empty: the record as loaded, not yet polled
    QStringList details;
    // online, paired, busy, wakeable, statusUnknown, serverSupported
    std::vector<bool> flags;
  };
  const Case cases[] = {
      {"unpolled, no MAC, only a local address",
       {},
       {"Name: Den", "Status: Unknown", "Active Address: <NULL>", "UUID: aaaa", "Local Address: 192.168.1.5:47989",
        "Remote Address: <NULL>", "IPv6 Address: <NULL>", "Manual Address: <NULL>", "MAC Address: Unknown",
        "Pair State: Unknown", "Running Game ID: Unknown", "HTTPS Port: Unknown"},
       {false, false, false, false, true, true}},
      {"online, paired, running a game, every address",
       [](NvComputer& c) {
         c.onlineState = NvComputer::HostStateOnline;
         c.pairingState = NvComputer::Paired;
         c.currentGame = 77;
         c.activeHttpsPort = 47984;
         c.activeAddress = NvAddress(QStringLiteral("10.0.0.2"), 47989);
         c.remoteAddress = NvAddress(QStringLiteral("203.0.113.9"), 48989);
         c.ipv6Address = NvAddress(QStringLiteral("2001:db8::5"), 47989);
         c.manualAddress = NvAddress(QStringLiteral("den.lan.invalid"), 47989);
         c.macAddress = QByteArray::fromHex("0A1B2C3D4E5F");
       },
       {"Name: Den", "Status: Online", "Active Address: 10.0.0.2:47989", "UUID: aaaa",
        "Local Address: 192.168.1.5:47989", "Remote Address: 203.0.113.9:48989", "IPv6 Address: [2001:db8::5]:47989",
        "Manual Address: den.lan.invalid:47989", "MAC Address: 0a:1b:2c:3d:4e:5f", "Pair State: Paired",
        "Running Game ID: 77", "HTTPS Port: 47984"},
       {true, true, true, true, false, true}},
      {"online and idle over IPv6 only",
       [](NvComputer& c) {
         c.currentGame = 0;
         c.activeAddress = c.ipv6Address;
         c.localAddress = NvAddress();
         c.remoteAddress = NvAddress();
         c.manualAddress = NvAddress();
       },
       {"Name: Den", "Status: Online", "Active Address: [2001:db8::5]:47989", "UUID: aaaa", "Local Address: <NULL>",
        "Remote Address: <NULL>", "IPv6 Address: [2001:db8::5]:47989", "Manual Address: <NULL>",
        "MAC Address: 0a:1b:2c:3d:4e:5f", "Pair State: Paired", "Running Game ID: 0", "HTTPS Port: 47984"},
       {true, true, false, true, false, true}},
      {"offline, unpaired, unsupported, its last game and port kept",
       [](NvComputer& c) {
         c.onlineState = NvComputer::HostStateOffline;
         c.pairingState = NvComputer::NotPaired;
         c.currentGame = 12;
         c.gfeVersionSupported = false;
         c.macAddress.clear();
       },
       {"Name: Den", "Status: Offline", "Active Address: [2001:db8::5]:47989", "UUID: aaaa", "Local Address: <NULL>",
        "Remote Address: <NULL>", "IPv6 Address: [2001:db8::5]:47989", "Manual Address: <NULL>",
        "MAC Address: Unknown", "Pair State: Unpaired", "Running Game ID: Unknown", "HTTPS Port: Unknown"},
       {false, false, true, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.change) {
      poll(den, c.change);
    }
    const QString details = model.data(row0(model), 263).toString();
    EXPECT_EQ(details.toStdString(), c.details.join(QLatin1Char('\n')).toStdString());
    EXPECT_FALSE(details.endsWith(QLatin1Char('\n')));
    std::vector<bool> flags;
    for (int role = 257; role <= 262; role++) {
      flags.push_back(model.data(row0(model), role).toBool());
    }
    EXPECT_EQ(flags, c.flags);
  }
}

TEST_F(ComputerModelTest, RowsFollowHostsAsTheyComeChangeAndGo)
{
  load(hostsIni({{"aaaa", "Den"}, {"bbbb", "attic"}}));
  ComputerModel model;
  model.initialize(m_Manager.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelLog log(model);
  auto names = [&] { return column(model, 256); };
  EXPECT_EQ(names(), QStringList({"attic", "Den"}));

  // A host added by address.
  tp_backend_test::HostPeer peer(R"({"hostname":"Cellar"})");
  ASSERT_NE(peer.httpPort(), 0) << peer.errors();
  m_Manager->addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer.httpPort()));
  ASSERT_TRUE(tasks_test::waitUntil([&] { return model.rowCount() == 3; })) << peer.errors();
  EXPECT_EQ(names(), QStringList({"attic", "Cellar", "Den"}));
  EXPECT_EQ(log.take(), QStringList({"reset"}));

  // A change of one host in an unchanged list is that row's alone.
  poll(host(QStringLiteral("aaaa")), live);
  EXPECT_EQ(log.take(), QStringList({"data 2 []"}));
  EXPECT_TRUE(model.data(model.index(2, 0), 257).toBool());

  // A rename that keeps the order changes a row; one that moves the host resets.
  model.renameComputer(0, QStringLiteral("Attic"));
  EXPECT_EQ(log.take(), QStringList({"data 0 []"}));
  model.renameComputer(1, QStringLiteral("Zed"));
  EXPECT_EQ(log.take(), QStringList({"reset"}));
  EXPECT_EQ(names(), QStringList({"Attic", "Den", "Zed"}));

  // A deleted host's row goes at once, and the host list agrees at every moment.
  model.deleteComputer(1);
  EXPECT_EQ(log.take(), QStringList({"remove 1"}));
  EXPECT_EQ(names(), QStringList({"Attic", "Zed"}));
  EXPECT_EQ(hostNames(*m_Manager), names());
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(hostNames(*m_Manager), names());
  poll(host(QStringLiteral("bbbb")), live);
  EXPECT_EQ(log.take(), QStringList({"data 0 []"}));
}

TEST_F(ComputerModelTest, AfterADeletionTheAppsPageTakesTheHostOfTheRowItWasGiven)
{
  load(hostsIni({{"aaaa", "Attic"}, {"bbbb", "Cellar"}, {"cccc", "Den"}}));
  for (const char* uuid : {"aaaa", "bbbb", "cccc"}) {
    poll(host(QString::fromLatin1(uuid)), [uuid](NvComputer& c) {
      live(c);
      c.appList = appsOf({{1, std::string("Desktop of ") + uuid}});
    });
  }
  ComputerModel model;
  model.initialize(m_Manager.get());
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelLog log(model);

  // The deletion task waits in the pool's queue while the rows are used.
  auto blocker = std::make_unique<PoolBlocker>();
  model.deleteComputer(0);
  EXPECT_EQ(column(model, 256), QStringList({"Cellar", "Den"}));
  EXPECT_EQ(hostNames(*m_Manager), QStringList({"Cellar", "Den"}));
  AppModel apps;
  apps.initialize(m_Manager.get(), 0, false);
  EXPECT_EQ(column(apps, 256), QStringList({"Desktop of bbbb"}));

  // A change of a host that stays is still one row's, before and after the deletion ends.
  poll(host(QStringLiteral("cccc")), [](NvComputer& c) { c.currentGame = 1; });
  blocker->release();
  QThreadPool::globalInstance()->waitForDone();
  poll(host(QStringLiteral("bbbb")), [](NvComputer& c) { c.currentGame = 1; });
  EXPECT_EQ(log.take(), QStringList({"remove 0", "data 1 []", "data 0 []"}));
  EXPECT_EQ(hostNames(*m_Manager), QStringList({"Cellar", "Den"}));
  ASSERT_TRUE(tasks_test::waitUntil([&] { return m_Store.read().find("aaaa") == std::string::npos; }))
      << m_Store.read();
}

TEST_F(ComputerModelTest, PairingGivesAnUndefinedValueOnSuccessAndTheErrorTextOtherwise)
{
  const struct {
    const char* hostPin;
    QVariant expected;
  } cases[] = {
      {"4821", QVariant()},
      {"4822", QVariant(QStringLiteral("The PIN from the PC didn't match. Please try again."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostPin);
    tp_backend_test::HostPeer peer(std::string(R"({"pin":")") + c.hostPin + R"("})");
    ASSERT_NE(peer.httpPort(), 0) << peer.errors();
    load(hostsIni({}));
    ComputerModel model;
    model.initialize(m_Manager.get());
    QSignalSpy paired(&model, &ComputerModel::pairingCompleted);
    m_Manager->addNewHostManually(QStringLiteral("127.0.0.1:%1").arg(peer.httpPort()));
    ASSERT_TRUE(tasks_test::waitUntil([&] { return model.rowCount() == 1; })) << peer.errors();

    model.pairComputer(0, QStringLiteral("4821"));
    ASSERT_TRUE(tasks_test::waitUntil([&] { return paired.size() == 1; }));
    const QVariant error = paired[0][0].value<QVariant>();
    EXPECT_EQ(error.isValid(), c.expected.isValid());
    EXPECT_EQ(error.toString(), c.expected.toString());
    QThreadPool::globalInstance()->waitForDone();
    m_Manager.reset();
  }
}

TEST_F(ComputerModelTest, WithNoConnectionTestServiceSetTheTestCannotBeMade)
{
  load(hostsIni({{"aaaa", "Den"}}));
  ComputerModel model;
  model.initialize(m_Manager.get());
  QSignalSpy done(&model, &ComputerModel::connectionTestCompleted);
  model.testConnectionForComputer(0);
  ASSERT_TRUE(tasks_test::waitUntil([&] { return done.size() == 1; }));
  EXPECT_EQ(done[0][0].toInt(), -1);
  EXPECT_EQ(done[0][1].toString(), QString());
}

TEST_F(ComputerModelTest, ASessionOnlyForARunningGameOfTheAppListAndWakeForTheRowsHost)
{
  load(hostsIni({{"aaaa", "Attic"}, {"bbbb", "Den"}}));
  NvComputer* den = host(QStringLiteral("bbbb"));
  ComputerModel model;
  model.initialize(m_Manager.get());

  const struct {
    int currentGame;
    bool session;
  } cases[] = {{0, false}, {9, false}, {3, true}};
  for (const auto& c : cases) {
    poll(den, [&](NvComputer& r) {
      live(r);
      r.appList = appsOf({{2, "Sketchpad"}, {3, "Desktop"}});
      r.currentGame = c.currentGame;
    });
    std::unique_ptr<Session> session(model.createSessionForCurrentGame(1));
    EXPECT_EQ(session != nullptr, c.session) << c.currentGame;
  }

  // Only the row's host is woken; having no MAC address it sends nothing.
  tasks_test::LogCapture logs;
  poll(den, [](NvComputer& r) { r.onlineState = NvComputer::HostStateOffline; });
  model.wakeComputer(1);
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(logs.count(QStringLiteral("\"Den\" has no MAC address stored")), 1) << logs.joined();
  EXPECT_EQ(logs.count(QStringLiteral("Attic")), 0) << logs.joined();
}
