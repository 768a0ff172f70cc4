// Host records: the reply readers, a record built from server information with every
// default, the version check, the stored form through an INI store, merging and the address
// list.

#include "compatfetcher.h"
#include "kept_certificate.h"
#include "nvcomputer.h"
#include "nvhttp.h"
#include "nvxml.h"
#include "support.h"

#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

namespace {

// Qt's log lines of one test, collected.
class LogCapture {
public:
  LogCapture()
  {
    s_Lines.clear();
    m_Previous = qInstallMessageHandler(&LogCapture::handler);
  }
  ~LogCapture() { qInstallMessageHandler(m_Previous); }
  static QString text()
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_Lines.join(QLatin1Char('\n'));
  }

private:
  static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_Lines.append(message);
  }
  QtMessageHandler m_Previous;
  static inline std::mutex s_Lock;
  static inline QStringList s_Lines;
};

QString reply(const QString& elements)
{
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root status_code=\"200\">") + elements +
         QStringLiteral("</root>");
}

// One certificate for the whole test process.
QSslCertificate someCertificate()
{
  static const QSslCertificate cert = [] {
    tp_test::TempDir dir;
    test::kept_certificate("Record Host", dir.file("k.pem"), dir.file("c.pem"));
    return QSslCertificate(QByteArray::fromStdString(tp_test::readFile(dir.file("c.pem"))));
  }();
  return cert;
}

NvComputer build(const QString& serverInfo, unsigned short httpPort = 47989,
                 const QSslCertificate& cert = QSslCertificate())
{
  NvHTTP http(NvAddress(QStringLiteral("192.0.2.9"), httpPort), 47984, cert, true);
  return NvComputer(http, serverInfo);
}

NvApp app(int id, const QString& name, bool hidden = false)
{
  NvApp a;
  a.id = id;
  a.name = name;
  a.hidden = hidden;
  return a;
}

QStringList names(const QList<NvApp>& apps)
{
  QStringList list;
  for (const NvApp& a : apps) {
    list.append(a.name);
  }
  return list;
}

} // namespace

TEST(HostRecord, AnEmptyReplyGivesEveryDefault)
{
  const QSslCertificate cert = someCertificate();
  const NvComputer c = build(reply(QString()), 47989, cert);
  EXPECT_EQ(c.name, "UNKNOWN");
  EXPECT_EQ(c.uuid, "");
  EXPECT_EQ(c.macAddress, QByteArray(1, '\0')); // no "mac" reads as one piece that is not a number
  EXPECT_EQ(c.serverCodecModeSupport, 1);
  EXPECT_EQ(c.maxLumaPixelsHevc, 0);
  EXPECT_TRUE(c.displayModes.isEmpty());
  EXPECT_TRUE(c.localAddress.isNull());
  EXPECT_TRUE(c.remoteAddress.isNull());
  EXPECT_TRUE(c.ipv6Address.isNull());
  EXPECT_TRUE(c.manualAddress.isNull());
  EXPECT_EQ(c.activeHttpsPort, 47984);
  EXPECT_EQ(c.externalPort, 47989);
  EXPECT_FALSE(c.mjolnirServerSoftware);
  EXPECT_EQ(c.pairingState, NvComputer::NotPaired);
  EXPECT_EQ(c.currentGame, 0);
  EXPECT_EQ(c.activeAddress, NvAddress(QStringLiteral("192.0.2.9"), 47989));
  EXPECT_EQ(c.onlineState, NvComputer::HostStateOnline);
  EXPECT_EQ(c.serverCert, cert);
  EXPECT_FALSE(c.customName);
  EXPECT_FALSE(c.quitPending);
  EXPECT_TRUE(c.gfeVersionSupported);
  EXPECT_TRUE(c.appList.isEmpty());
}

TEST(HostRecord, ReadsEachElementWithItsRule)
{
  const NvComputer c = build(
      reply(QStringLiteral("<hostname>Den</hostname><uniqueid>3F2504E0-4F89-11D3-9A0C-0305E82C3301</uniqueid>"
                           "<mac>00:1a:2B:3c:4d:5e</mac><ServerCodecModeSupport>769</ServerCodecModeSupport>"
                           "<MaxLumaPixelsHEVC>1869449984</MaxLumaPixelsHEVC><LocalIP>10.1.2.3</LocalIP>"
                           "<HttpsPort>50000</HttpsPort><ExternalIP>203.0.113.4</ExternalIP><ExternalPort>0</ExternalPort>"
                           "<state>MJOLNIR_SERVER_BUSY</state><currentgame>7</currentgame><PairStatus>1</PairStatus>"
                           "<appversion>7.1.431.-1</appversion><GfeVersion>3.23.0.74</GfeVersion><gputype>Any</gputype>")),
      48000);
  EXPECT_EQ(c.name, "Den");
  EXPECT_EQ(c.uuid, "3F2504E0-4F89-11D3-9A0C-0305E82C3301"); // kept verbatim
  EXPECT_EQ(c.macAddress, QByteArray::fromHex("001A2B3C4D5E"));
  EXPECT_EQ(c.serverCodecModeSupport, 769);
  EXPECT_EQ(c.maxLumaPixelsHevc, 1869449984);
  EXPECT_EQ(c.localAddress, NvAddress(QStringLiteral("10.1.2.3"), 48000));
  EXPECT_EQ(c.activeHttpsPort, 50000);
  EXPECT_EQ(c.externalPort, 48000);
  EXPECT_EQ(c.remoteAddress, NvAddress(QStringLiteral("203.0.113.4"), 48000));
  EXPECT_TRUE(c.mjolnirServerSoftware);
  EXPECT_EQ(c.currentGame, 7);
  EXPECT_EQ(c.pairingState, NvComputer::Paired);
  EXPECT_EQ(c.appVersion, "7.1.431.-1");
  EXPECT_EQ(c.gfeVersion, "3.23.0.74");
  EXPECT_EQ(c.gpuType, "Any");
}

TEST(HostRecord, ElementEdgeCases)
{
  struct Case {
    QString elements;
    std::function<bool(const NvComputer&)> holds;
    const char* what;
  };
  const Case cases[] = {
      {"<hostname></hostname>", [](const NvComputer& c) { return c.name == "UNKNOWN"; }, "empty hostname"},
      {"<mac>00:00:00:00:00:00</mac>", [](const NvComputer& c) { return c.macAddress.isEmpty(); }, "zero mac"},
      {"<mac>1::zz:100000000</mac>",
       [](const NvComputer& c) { return c.macAddress == QByteArray::fromHex("01000000"); }, "mac pieces"},
      {"<LocalIP>127.0.0.1</LocalIP>", [](const NvComputer& c) { return c.localAddress.isNull(); }, "loopback local"},
      {"<HttpsPort>0</HttpsPort>", [](const NvComputer& c) { return c.activeHttpsPort == 47984; }, "https 0"},
      {"<HttpsPort>70000</HttpsPort>", [](const NvComputer& c) { return c.activeHttpsPort == 47984; }, "https big"},
      {"<HttpsPort>abc</HttpsPort>", [](const NvComputer& c) { return c.activeHttpsPort == 47984; }, "https text"},
      {"<ServerCodecModeSupport>x</ServerCodecModeSupport>",
       [](const NvComputer& c) { return c.serverCodecModeSupport == 0; }, "codec text"},
      {"<state>mjolnir</state>", [](const NvComputer& c) { return !c.mjolnirServerSoftware; }, "lower-case mjolnir"},
      {"<PairStatus>0</PairStatus>", [](const NvComputer& c) { return c.pairingState == NvComputer::NotPaired; }, "0"},
      {"<PairStatus>2</PairStatus>", [](const NvComputer& c) { return c.pairingState == NvComputer::NotPaired; }, "2"},
      {"<state>X_SERVER_FREE</state><currentgame>5</currentgame>", [](const NvComputer& c) { return c.currentGame == 0; },
       "free host"},
      {"<state>X_SERVER_BUSY</state><currentgame>abc</currentgame>",
       [](const NvComputer& c) { return c.currentGame == 0; }, "busy without a number"},
  };
  for (const Case& test : cases) {
    EXPECT_TRUE(test.holds(build(reply(test.elements)))) << test.what;
  }
}

TEST(HostRecord, DisplayModesAndAppsTakeTheirOrders)
{
  const NvComputer c = build(reply(QStringLiteral(
      "<Width>1</Width><DisplayMode><Width>1920</Width><Height>1080</Height><RefreshRate>60</RefreshRate></DisplayMode>"
      "<DisplayMode><Width>1280</Width><Height>720</Height><RefreshRate>120</RefreshRate></DisplayMode>"
      "<DisplayMode><Width>3840</Width><Height>2160</Height><RefreshRate>30</RefreshRate></DisplayMode>"
      "<DisplayMode><Width>x</Width></DisplayMode>")));
  ASSERT_EQ(c.displayModes.size(), 4);
  EXPECT_EQ(c.displayModes[0].width, 0); // product 0 first; a non-number reads as 0
  EXPECT_EQ(c.displayModes[1].refreshRate, 120);
  EXPECT_EQ(c.displayModes[2].width, 1920);
  EXPECT_EQ(c.displayModes[3].width, 3840);

  NvComputer sorted;
  sorted.appList = {app(1, "beta"), app(2, "Alpha"), app(3, "alpha")};
  sorted.sortAppList();
  EXPECT_EQ(names(sorted.appList), QStringList({"Alpha", "alpha", "beta"}));
}

TEST(HostRecord, ACopyHasEveryFieldAndALockOfItsOwn)
{
  NvComputer source = build(reply(QStringLiteral("<hostname>Den</hostname><PairStatus>1</PairStatus>")), 47989,
                            someCertificate());
  source.appList = {app(4, "Desktop")};
  source.manualAddress = NvAddress(QStringLiteral("den.example"), 47989);
  source.lock.lockForWrite();
  const NvComputer copy(source);
  EXPECT_TRUE(copy.lock.tryLockForWrite());
  copy.lock.unlock();
  source.lock.unlock();
  EXPECT_TRUE(copy.isEqualSerialized(source));
  EXPECT_EQ(copy.pairingState, source.pairingState);
  EXPECT_EQ(copy.activeAddress, source.activeAddress);

  NvComputer assigned;
  assigned = source;
  EXPECT_TRUE(assigned.isEqualSerialized(source));
  EXPECT_EQ(assigned.onlineState, NvComputer::HostStateOnline);
}

TEST(HostRecord, VersionCheck)
{
  QSettings settings;
  struct Case {
    const char* stored; // nullptr: absent
    const char* version;
    bool supported;
    const char* warning;
  };
  const Case cases[] = {
      {"3.23.1", "", true, nullptr},
      {"3.23.1", "  ", true, nullptr},
      {nullptr, "3.24", true, nullptr},
      {"3.23.1", "7", true, "Failed to parse GFE version:"},
      {"3.23.1", "3.x.1", true, "Failed to parse GFE version:"},
      {"3", "3.24", true, "Failed to parse latest supported version:"},
      {"3.23.1", "3.23.0.74", true, nullptr},
      {"3.23.1", "3.24", false, "is not supported by this version of Farrowick"},
      {"3.23.1", "3.23.1.0", true, nullptr},
  };
  for (const Case& test : cases) {
    if (test.stored != nullptr) {
      settings.setValue("latestsupportedversion-v1", test.stored);
    } else {
      settings.remove("latestsupportedversion-v1");
    }
    settings.sync();
    LogCapture log;
    EXPECT_EQ(CompatFetcher::isGfeVersionSupported(QString::fromLatin1(test.version)), test.supported) << test.version;
    if (test.warning != nullptr) {
      EXPECT_TRUE(LogCapture::text().contains(QLatin1String(test.warning))) << test.version << LogCapture::text().toStdString();
    } else {
      EXPECT_TRUE(LogCapture::text().isEmpty()) << test.version;
    }
  }
  settings.remove("latestsupportedversion-v1");
}

TEST(ReplyReaders, StatusCheck)
{
  struct Case {
    QString xml;
    int code; // 200: no throw
    QString message;
    bool warned;
  };
  const QString audio =
      QStringLiteral("Missing audio capture device. Reinstalling the host software should resolve this error.");
  const Case cases[] = {
      {"<root status_code=\"200\"/>", 200, "", false},
      {"<?xml version=\"1.0\"?><root status_code=\"404\" status_message=\"Not here\"/>", 404, "Not here", true},
      {"<root status_code=\"4294967295\" status_message=\"Invalid\"/>", 418, audio, true},
      {"<root status_code=\"4294967295\" status_message=\"Other\"/>", -1, "Other", true},
      {"<root status_code=\"401\" status_message=\"Who\"/>", 401, "Who", false},
      {"<root status_code=\"x\"/>", 0, "", true},
      {"<other><root status_code=\"200\"/></other>", 200, "", false},
      {"<other status_code=\"200\"/>", -1, "Malformed XML (missing root element)", false},
      {"<a><b", -1, "Malformed XML (missing root element)", false},
      {"", -1, "Malformed XML (missing root element)", false},
  };
  for (const Case& test : cases) {
    LogCapture log;
    try {
      NvXml::verifyResponseStatus(test.xml);
      EXPECT_EQ(test.code, 200) << test.xml.toStdString();
    } catch (const GfeHttpResponseException& e) {
      EXPECT_EQ(e.getStatusCode(), test.code) << test.xml.toStdString();
      EXPECT_EQ(e.getStatusMessage(), test.message);
      EXPECT_EQ(e.toQString(), test.message + " (Error " + QString::number(test.code) + ")");
    }
    EXPECT_EQ(LogCapture::text().contains(QLatin1String("Request failed:")), test.warned) << test.xml.toStdString();
  }
}

TEST(ReplyReaders, AppList)
{
  const QList<NvApp> apps = NvXml::parseAppList(QStringLiteral(
      "<root status_code=\"200\"><ID>9</ID><App><IsHdrSupported>1</IsHdrSupported><AppTitle>Desktop</AppTitle>"
      "<ID>5</ID></App><App><AppTitle>Sketchpad</AppTitle><IsHdrSupported>true</IsHdrSupported>"
      "<IsAppCollectorGame>1</IsAppCollectorGame></App></root>"));
  ASSERT_EQ(apps.size(), 2);
  EXPECT_EQ(apps[0].id, 5);
  EXPECT_TRUE(apps[0].hdrSupported);
  EXPECT_EQ(apps[1].id, 0); // the last app is returned without its id
  EXPECT_FALSE(apps[1].hdrSupported);
  EXPECT_TRUE(apps[1].isAppCollectorGame);

  LogCapture log;
  EXPECT_THROW(NvXml::parseAppList(QStringLiteral("<root><App><AppTitle>A</AppTitle></App><App><ID>2</ID>"
                                                  "<AppTitle>B</AppTitle></App></root>")),
               std::runtime_error);
  EXPECT_TRUE(LogCapture::text().contains(QLatin1String("Invalid applist XML")));
}

TEST(ReplyReaders, ElementsAndVersionQuads)
{
  EXPECT_TRUE(NvXml::getXmlString(QStringLiteral("<root/>"), QStringLiteral("x")).isNull());
  EXPECT_EQ(NvXml::getXmlString(QStringLiteral("<root><a><x>1</x></a><x>2</x></root>"), QStringLiteral("x")), "1");
  EXPECT_EQ(NvXml::getXmlStringFromHex(QStringLiteral("<root><c>4142</c></root>"), QStringLiteral("c")), "AB");
  EXPECT_EQ(NvXml::parseQuad(QStringLiteral("7.1.x.0")), QList<int>({7, 1, 0, 0}));
  EXPECT_TRUE(NvXml::parseQuad(QString()).isEmpty());
  EXPECT_EQ(NvXml::parseQuad(QStringLiteral("7..1")), QList<int>({7, 0, 1}));
}

TEST(NvAddress, TextForms)
{
  EXPECT_EQ(NvAddress().toString(), "<NULL>");
  EXPECT_TRUE(NvAddress().isNull());
  EXPECT_EQ(NvAddress(QStringLiteral("fe80::1"), 47989).toString(), "[fe80::1]:47989");
  EXPECT_EQ(NvAddress(QStringLiteral("10.0.0.1"), 1).toString(), "10.0.0.1:1");
  EXPECT_EQ(NvAddress(QStringLiteral("den.local"), 2).toString(), "den.local:2");
  EXPECT_EQ(NvAddress(QHostAddress(QStringLiteral("::1")), 3).address(), "::1");
}

// --- the stored form, merging and addresses ----------------------------------------------

namespace {

NvComputer storedRecord()
{
  NvComputer c = build(reply(QStringLiteral("<hostname>Den</hostname><uniqueid>U1</uniqueid><mac>01:02:03:04:05:06</mac>"
                                            "<LocalIP>10.0.0.2</LocalIP><ExternalIP>203.0.113.4</ExternalIP>"
                                            "<ExternalPort>50000</ExternalPort><PairStatus>1</PairStatus>"
                                            "<currentgame>3</currentgame><state>X_SERVER_BUSY</state>")),
                       47989, someCertificate());
  c.manualAddress = NvAddress(QStringLiteral("den.example"), 47990);
  c.ipv6Address = NvAddress(QStringLiteral("2001:db8::5"), 47991);
  c.appList = {app(2, "Alpha"), app(1, "beta", true), app(3, "Gamma")};
  c.appList[2].directLaunch = true;
  return c;
}

} // namespace

TEST(HostRecordStorage, RoundTripsThroughAnIniStoreWithLiveFieldsReset)
{
  tp_test::TempDir dir;
  QSettings settings(QString::fromStdString(dir.file("hosts.ini")), QSettings::IniFormat);
  const NvComputer original = storedRecord();
  settings.beginGroup(QStringLiteral("hosts"));
  original.serialize(settings, true);
  settings.endGroup();
  settings.sync();

  settings.beginGroup(QStringLiteral("hosts"));
  const NvComputer loaded(settings);
  settings.endGroup();
  EXPECT_TRUE(loaded.isEqualSerialized(original));
  EXPECT_EQ(loaded.onlineState, NvComputer::HostStateUnknown);
  EXPECT_EQ(loaded.pairingState, NvComputer::PairingUnknown);
  EXPECT_EQ(loaded.currentGame, 0);
  EXPECT_EQ(loaded.activeHttpsPort, 0);
  EXPECT_EQ(loaded.externalPort, 50000);
  EXPECT_TRUE(loaded.activeAddress.isNull());
  EXPECT_TRUE(loaded.gfeVersionSupported);
  EXPECT_EQ(loaded.serverCodecModeSupport, 0);

  // Absent keys read as their defaults.
  settings.beginGroup(QStringLiteral("sparse"));
  settings.setValue(QStringLiteral("localaddress"), QStringLiteral("10.9.9.9"));
  settings.setValue(QStringLiteral("srvcert"), QByteArray("not a certificate"));
  const NvComputer sparse(settings);
  settings.endGroup();
  EXPECT_EQ(sparse.localAddress, NvAddress(QStringLiteral("10.9.9.9"), 47989));
  EXPECT_TRUE(sparse.serverCert.isNull());
  EXPECT_TRUE(sparse.remoteAddress.isNull());
  EXPECT_FALSE(sparse.customName);
}

TEST(HostRecordStorage, AppsAreReplacedOnlyWhenWritten)
{
  tp_test::TempDir dir;
  QSettings settings(QString::fromStdString(dir.file("hosts.ini")), QSettings::IniFormat);
  NvComputer c = storedRecord();
  c.appList.append({app(4, "D"), app(5, "E")});
  settings.beginGroup(QStringLiteral("h"));
  c.serialize(settings, true);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 5);
  settings.endArray();

  // Without apps, or without asking, the stored array stays.
  const NvComputer noApps = build(reply(QString()));
  noApps.serialize(settings, true);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 5);
  settings.endArray();
  storedRecord().serialize(settings, false);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 5);
  settings.endArray();

  storedRecord().serialize(settings, true);
  EXPECT_EQ(settings.beginReadArray(QStringLiteral("apps")), 3);
  settings.endArray();
  EXPECT_FALSE(settings.contains(QStringLiteral("apps/4/name")));
  settings.endGroup();
}

TEST(HostRecordStorage, AppListReplacementKeepsTheUsersChoices)
{
  NvComputer c;
  c.appList = {app(1, "a"), app(2, "b", true)};
  EXPECT_FALSE(c.updateAppList({app(1, "a"), app(2, "b", true)}));
  EXPECT_TRUE(c.updateAppList({app(2, "z"), app(1, "a")}));
  EXPECT_EQ(names(c.appList), QStringList({"a", "z"}));
  EXPECT_TRUE(c.appList[1].hidden); // the app of the same id stays hidden under its new name
}

TEST(HostRecordStorage, AnAppListRefreshReportsAChangeOnlyWhenTheKeptListWouldChange)
{
  auto flagged = [](NvApp a, bool hidden, bool directLaunch) {
    a.hidden = hidden;
    a.directLaunch = directLaunch;
    return a;
  };
  // As kept: sorted by name, with the user's flags. Replies come in host order without them.
  const QList<NvApp> kept = {flagged(app(3, "Atlas"), false, true), flagged(app(1, "Desktop"), true, false),
                             app(2, "sketchpad")};
  struct Case {
    const char* name;
    QList<NvApp> reply;
    bool changed;
    QList<NvApp> after;
  };
  const std::vector<Case> cases = {
      {"the same apps in host order", {app(1, "Desktop"), app(2, "sketchpad"), app(3, "Atlas")}, false, kept},
      {"one app renamed",
       {app(1, "Desktop"), app(2, "Canvas"), app(3, "Atlas")},
       true,
       {flagged(app(3, "Atlas"), false, true), app(2, "Canvas"), flagged(app(1, "Desktop"), true, false)}},
      {"one app added",
       {app(1, "Desktop"), app(2, "sketchpad"), app(3, "Atlas"), app(4, "Bench")},
       true,
       {flagged(app(3, "Atlas"), false, true), app(4, "Bench"), flagged(app(1, "Desktop"), true, false),
        app(2, "sketchpad")}},
      {"one app gone", {app(3, "Atlas"), app(1, "Desktop")}, true,
       {flagged(app(3, "Atlas"), false, true), flagged(app(1, "Desktop"), true, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NvComputer computer;
    computer.appList = kept;
    EXPECT_EQ(computer.updateAppList(c.reply), c.changed);
    EXPECT_EQ(computer.appList, c.after);
    // The next refresh with the same reply changes nothing.
    EXPECT_FALSE(computer.updateAppList(c.reply));
  }
}

TEST(HostRecordStorage, MergeRules)
{
  NvComputer old = storedRecord();
  NvComputer fresh = storedRecord();
  fresh.appList = {app(9, "New")};
  EXPECT_FALSE(old.update(fresh)); // only the app list differs
  EXPECT_EQ(names(old.appList), QStringList({"New"}));

  fresh = storedRecord();
  fresh.localAddress = NvAddress();
  fresh.activeAddress = NvAddress();
  fresh.serverCert = QSslCertificate();
  fresh.macAddress.clear();
  fresh.name = QStringLiteral("Renamed");
  fresh.appList.clear();
  old.customName = true;
  const NvAddress oldLocal = old.localAddress;
  EXPECT_TRUE(old.update(fresh));
  EXPECT_EQ(old.localAddress, oldLocal);      // a null address does not replace
  EXPECT_TRUE(old.activeAddress.isNull());     // but a null active address does
  EXPECT_FALSE(old.serverCert.isNull());       // a null certificate does not
  EXPECT_FALSE(old.macAddress.isEmpty());      // nor an empty MAC
  EXPECT_EQ(old.name, "Den");                  // the user's own name stays
  EXPECT_EQ(names(old.appList), QStringList({"New"})); // an empty list leaves the apps

  fresh = storedRecord();
  fresh.displayModes = {HostDisplayMode{1920, 1080, 60}};
  EXPECT_TRUE(old.update(fresh));
  EXPECT_EQ(old.displayModes.size(), 1);
  EXPECT_FALSE(old.update(fresh));
}

TEST(HostRecordStorage, UniqueAddressesKeepTheFirstOfEach)
{
  NvComputer c;
  c.activeAddress = NvAddress(QStringLiteral("10.0.0.2"), 47989);
  c.localAddress = NvAddress(QStringLiteral("10.0.0.2"), 47989);
  c.remoteAddress = NvAddress(QStringLiteral("203.0.113.4"), 47989);
  c.manualAddress = NvAddress(QStringLiteral("10.0.0.2"), 48000);
  const QList<NvAddress> unique = c.uniqueAddresses();
  ASSERT_EQ(unique.size(), 3);
  EXPECT_EQ(unique[0], c.activeAddress);
  EXPECT_EQ(unique[1], c.remoteAddress);
  EXPECT_EQ(unique[2], c.manualAddress);

  c.setRemoteAddress(QHostAddress(QStringLiteral("198.51.100.1")));
  EXPECT_EQ(c.remoteAddress, NvAddress(QStringLiteral("198.51.100.1"), 0));
}
