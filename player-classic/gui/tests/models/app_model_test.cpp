// The app list model over one host of a host list of the test's own: its roles, the order by
// name without regard to case with equal names in arrival order, rows that follow the host's
// app list, hidden apps, the direct-launch mark and the hidden flag reaching the settings file,
// the running app's rows, the host lost, and the covers' notices.

#include "appmodel.h"
#include "list_models_fixture.h"
#include "streaming/session.h"
#include "tasks_support.h"

#include <QAbstractItemModelTester>
#include <QMetaObject>
#include <QReadLocker>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <memory>

using namespace list_models_test;

namespace {

// Not hexadecimal, so that the cover cache keeps no folder for them and never downloads.
const QString k_Den = QStringLiteral("host-den");
const QString k_Attic = QStringLiteral("host-attic");

class AppModelTest : public HostListTest {
protected:
  // Den and Attic, both online and paired; Den with these apps and running game.
  NvComputer* liveDen(const QList<NvApp>& apps, int currentGame = 0)
  {
    load(hostsIni({{k_Den.toStdString(), "Den"}, {k_Attic.toStdString(), "Attic"}}));
    poll(host(k_Attic), live);
    NvComputer* den = host(k_Den);
    poll(den, [&](NvComputer& c) {
      live(c);
      c.appList = apps;
      c.currentGame = currentGame;
    });
    return den;
  }

  // The model of Den's row (Attic sorts first).
  void open(AppModel& model, bool showHidden)
  {
    model.initialize(m_Manager.get(), 1, showHidden);
  }

  void setApps(NvComputer* computer, const QList<NvApp>& apps)
  {
    poll(computer, [&](NvComputer& c) { c.appList = apps; });
  }

  // "id:hidden:directlaunch" of Den's apps in the settings file once the flush thread wrote
  // it as expected.
  bool storeShows(const QStringList& expected, QStringList* seen)
  {
    return tasks_test::waitUntil([&] {
      QSettings store(QString::fromStdString(m_Store.file()), QSettings::IniFormat);
      QStringList apps;
      const int hosts = store.beginReadArray(QStringLiteral("hosts"));
      for (int h = 0; h < hosts; h++) {
        store.setArrayIndex(h);
        if (store.value(QStringLiteral("uuid")).toString() != k_Den) {
          continue;
        }
        const int count = store.beginReadArray(QStringLiteral("apps"));
        for (int a = 0; a < count; a++) {
          store.setArrayIndex(a);
          apps.append(QStringLiteral("%1:%2:%3")
                          .arg(store.value(QStringLiteral("id")).toString())
                          .arg(static_cast<int>(store.value(QStringLiteral("hidden")).toBool()))
                          .arg(static_cast<int>(store.value(QStringLiteral("directlaunch")).toBool())));
        }
        store.endArray();
      }
      store.endArray();
      *seen = apps;
      return apps == expected;
    });
  }
};

QStringList ids(const AppModel& model)
{
  return column(model, 260);
}

QList<NvApp> withFlag(QList<NvApp> apps, int id, bool NvApp::*flag)
{
  for (NvApp& app : apps) {
    if (app.id == id) {
      app.*flag = true;
    }
  }
  return apps;
}

} // namespace

TEST_F(AppModelTest, RolesCarryTheirNamesAndNothingOutsideThem)
{
  AppModel unset;
  EXPECT_EQ(unset.rowCount(), 0);

  NvComputer* den = liveDen({});
  AppModel empty;
  open(empty, false);
  EXPECT_EQ(empty.rowCount(), 0);

  QList<NvApp> apps = appsOf({{7, "Desktop"}});
  apps[0].isAppCollectorGame = true;
  setApps(den, apps);
  AppModel model;
  open(model, false);
  ASSERT_EQ(model.rowCount(), 1);
  const QModelIndex row = model.index(0, 0);
  EXPECT_EQ(model.rowCount(row), 0);
  const QHash<int, QByteArray> expected = {
      {256, "name"},   {257, "running"},      {258, "boxart"},           {259, "hidden"},
      {260, "appid"}, {261, "directLaunch"}, {262, "appCollectorGame"},
  };
  EXPECT_EQ(model.roleNames(), expected);
  EXPECT_EQ(model.data(row, 256).toString(), QStringLiteral("Desktop"));
  EXPECT_EQ(model.data(row, 260).toInt(), 7);
  EXPECT_TRUE(model.data(row, 262).toBool());
  EXPECT_FALSE(model.data(row, 257).toBool());
  EXPECT_EQ(model.data(row, 258).toUrl(), QUrl(QStringLiteral("qrc:/res/no_app_image.png")));
  for (int role : {int(Qt::DisplayRole), 255, 263}) {
    EXPECT_FALSE(model.data(row, role).isValid()) << role;
  }
  EXPECT_FALSE(model.data(QModelIndex(), 256).isValid());
}

TEST_F(AppModelTest, NamesSortWithoutRegardToCaseAndEqualNamesKeepTheirArrivalOrder)
{
  const struct {
    const char* what;
    std::vector<QList<NvApp>> arrivals; // app lists as successive polls bring them
    QStringList rows;                   // ids, top to bottom
  } cases[] = {
      {"one list", {appsOf({{1, "beta"}, {2, "Alpha"}, {3, "alpha"}, {4, "Gamma"}, {5, "ALPHA"}})},
       {"2", "3", "5", "1", "4"}},
      {"a later equal name goes after the shown ones, wherever it is in the list",
       {appsOf({{1, "b"}, {2, "a"}}), appsOf({{6, "A"}, {1, "b"}, {2, "a"}})},
       {"2", "6", "1"}},
      {"a capital sorts as its small letter", {appsOf({{1, "Zeta"}, {2, "apex"}, {3, "Mid"}, {4, "m"}})},
       {"2", "4", "3", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NvComputer* den = liveDen(c.arrivals.front());
    AppModel model;
    open(model, false);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (size_t i = 1; i < c.arrivals.size(); i++) {
      setApps(den, c.arrivals[i]);
    }
    EXPECT_EQ(ids(model), c.rows);
  }
}

TEST_F(AppModelTest, RowsFollowTheHostsAppsAsTheyComeChangeAndGo)
{
  NvComputer* den = liveDen(appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {3, "Racer"}}));
  AppModel model;
  open(model, false);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelLog log(model);
  EXPECT_EQ(column(model, 256), QStringList({"Desktop", "Racer", "Sketchpad"}));

  const struct {
    const char* what;
    QList<NvApp> apps;
    QStringList events;
    QStringList names;
  } steps[] = {
      {"one comes", appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {3, "Racer"}, {4, "Painter"}}), {"insert 1"},
       {"Desktop", "Painter", "Racer", "Sketchpad"}},
      {"one goes", appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {4, "Painter"}}), {"remove 2"},
       {"Desktop", "Painter", "Sketchpad"}},
      {"a renamed one changes in place", appsOf({{1, "Desktop"}, {2, "Atlas"}, {4, "Painter"}}), {"data 2 []"},
       {"Desktop", "Painter", "Atlas"}},
      {"a flag changes in place", withFlag(appsOf({{1, "Desktop"}, {2, "Atlas"}, {4, "Painter"}}), 4, &NvApp::hdrSupported),
       {"data 1 []"}, {"Desktop", "Painter", "Atlas"}},
      {"the same list again changes nothing",
       withFlag(appsOf({{1, "Desktop"}, {2, "Atlas"}, {4, "Painter"}}), 4, &NvApp::hdrSupported), {},
       {"Desktop", "Painter", "Atlas"}},
      {"all go and two come", appsOf({{8, "Beta"}, {9, "alpha"}}), {"remove 0", "remove 0", "remove 0", "insert 0",
       "insert 0"}, {"alpha", "Beta"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    setApps(den, s.apps);
    EXPECT_EQ(log.take(), s.events);
    EXPECT_EQ(column(model, 256), s.names);
  }
}

TEST_F(AppModelTest, HiddenAppsAreShownOnlyWhenAskedOrWhileAlreadyShown)
{
  const QList<NvApp> apps = withFlag(appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {3, "Racer"}}), 3, &NvApp::hidden);
  const struct {
    bool showHidden;
    QStringList rows;
  } cases[] = {{false, {"1", "2"}}, {true, {"1", "3", "2"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showHidden);
    liveDen(apps);
    AppModel model;
    open(model, c.showHidden);
    EXPECT_EQ(ids(model), c.rows);
  }

  // Hidden from the page, an app stays with its role set, and the flag reaches the store;
  // the next page leaves it out.
  liveDen(apps);
  AppModel model;
  open(model, false);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelLog log(model);
  model.setAppHidden(1, true);
  EXPECT_EQ(log.take(), QStringList({"data 1 []"}));
  EXPECT_EQ(ids(model), QStringList({"1", "2"}));
  EXPECT_TRUE(model.data(model.index(1, 0), 259).toBool());
  QStringList seen;
  EXPECT_TRUE(storeShows({"1:0:0", "2:1:0", "3:1:0"}, &seen)) << seen.join(QLatin1Char(' ')).toStdString();

  AppModel next;
  open(next, false);
  EXPECT_EQ(ids(next), QStringList({"1"}));

  model.setAppHidden(1, false);
  EXPECT_TRUE(storeShows({"1:0:0", "2:0:0", "3:1:0"}, &seen)) << seen.join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(ids(next), QStringList({"1", "2"}));
}

TEST_F(AppModelTest, AtMostOneAppOfAHostIsMarkedForDirectLaunch)
{
  liveDen(appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {3, "Racer"}}));
  AppModel model;
  open(model, false);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(model.getDirectLaunchAppIndex(), -1);

  const struct {
    int row;
    bool mark;
    int markedRow;
    QStringList store; // by app id; the rows are Desktop 1, Racer 3, Sketchpad 2
  } steps[] = {
      {1, true, 1, {"1:0:0", "2:0:0", "3:0:1"}},
      {2, true, 2, {"1:0:0", "2:0:1", "3:0:0"}},
      {0, false, 2, {"1:0:0", "2:0:1", "3:0:0"}},
      {2, false, -1, {"1:0:0", "2:0:0", "3:0:0"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.row);
    model.setAppDirectLaunch(s.row, s.mark);
    EXPECT_EQ(model.getDirectLaunchAppIndex(), s.markedRow);
    QStringList seen;
    EXPECT_TRUE(storeShows(s.store, &seen)) << seen.join(QLatin1Char(' ')).toStdString();
  }
}

TEST_F(AppModelTest, OnlyTheRowsOfTheNewAndTheOldRunningAppChange)
{
  NvComputer* den = liveDen(
      withFlag(appsOf({{1, "Desktop"}, {2, "Sketchpad"}, {3, "Racer"}, {4, "Secret"}}), 4, &NvApp::hidden));
  AppModel model;
  open(model, false);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ModelLog log(model);
  ASSERT_EQ(ids(model), QStringList({"1", "3", "2"}));

  const struct {
    int currentGame;
    QStringList events;
    QStringList running;
    QString name;
  } steps[] = {
      {3, {"data 1 [257]"}, {"false", "true", "false"}, "Racer"},
      {2, {"data 2 [257]", "data 1 [257]"}, {"false", "false", "true"}, "Sketchpad"},
      {4, {"data 2 [257]"}, {"false", "false", "false"}, "Secret"}, // hidden, not shown, still named
      {0, {}, {"false", "false", "false"}, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.currentGame);
    poll(den, [&](NvComputer& c) { c.currentGame = s.currentGame; });
    EXPECT_EQ(log.take(), s.events);
    EXPECT_EQ(column(model, 257), s.running);
    EXPECT_EQ(model.getRunningAppId(), s.currentGame);
    EXPECT_EQ(model.getRunningAppName(), s.name);
  }

  // Another host's change is not this page's.
  poll(host(k_Attic), [](NvComputer& c) { c.currentGame = 3; });
  EXPECT_EQ(log.take(), QStringList());
}

TEST_F(AppModelTest, TheHostLostLeavesTheRowsAsTheyWere)
{
  const struct {
    const char* what;
    std::function<void(NvComputer&)> change;
  } cases[] = {
      {"offline", [](NvComputer& c) { c.onlineState = NvComputer::HostStateOffline; }},
      {"unpaired", [](NvComputer& c) { c.pairingState = NvComputer::NotPaired; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NvComputer* den = liveDen(appsOf({{1, "Desktop"}, {2, "Sketchpad"}}));
    AppModel model;
    open(model, false);
    ModelLog log(model);
    QSignalSpy lost(&model, &AppModel::computerLost);
    poll(den, [&](NvComputer& r) {
      c.change(r);
      r.appList = appsOf({{3, "Racer"}});
      r.currentGame = 1;
    });
    EXPECT_EQ(lost.size(), 1);
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(ids(model), QStringList({"1", "2"}));
    EXPECT_EQ(model.getRunningAppId(), 0);
    poll(den, [](NvComputer&) {});
    EXPECT_EQ(lost.size(), 2);
  }
}

TEST_F(AppModelTest, ACoverNoticeRefreshesItsRowsCoverAndOneForAnUnknownAppIsLogged)
{
  liveDen(appsOf({{1, "Desktop"}, {2, "Sketchpad"}}));
  AppModel model;
  open(model, false);
  ModelLog log(model);
  tasks_test::LogCapture logs;

  // As the cover cache announces a finished download.
  auto notice = [&](const NvApp& app) {
    QMetaObject::invokeMethod(&model, "handleBoxArtLoaded", Q_ARG(NvComputer*, host(k_Den)), Q_ARG(NvApp, app),
                              Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral("/cover.png"))));
  };
  notice(appsOf({{2, "Sketchpad"}})[0]);
  EXPECT_EQ(log.take(), QStringList({"data 1 [258]"}));
  notice(appsOf({{2, "Sketchpad Two"}})[0]);
  EXPECT_EQ(log.take(), QStringList());
  EXPECT_EQ(logs.count(QStringLiteral("App not found for box art callback: \"Sketchpad Two\"")), 1) << logs.joined();
}

TEST_F(AppModelTest, ASessionForARowsAppAndAQuitForThePagesHost)
{
  NvComputer* den = liveDen(appsOf({{1, "Desktop"}}), 1);
  AppModel model;
  open(model, false);
  std::unique_ptr<Session> session(model.createSessionForApp(0));
  EXPECT_NE(session, nullptr);

  // Den has no address, so the quit fails; it was asked of Den alone.
  QSignalSpy quit(m_Manager.get(), &ComputerManager::quitAppCompleted);
  model.quitRunningApp();
  auto quitPending = [](NvComputer* computer) {
    QReadLocker locker(&computer->lock);
    return computer->quitPending;
  };
  EXPECT_FALSE(quitPending(host(k_Attic)));
  ASSERT_TRUE(tasks_test::waitUntil([&] { return quit.size() == 1; }));
  EXPECT_TRUE(quit[0][0].value<QVariant>().isValid());
  EXPECT_FALSE(quitPending(den));
}
