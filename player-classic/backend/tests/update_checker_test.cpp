// The update check against a manifest served by `openssl s_server` on loopback, trusted through
// a CA made for the test alone: which entry decides and what it raises, the manifests refused,
// a refused downgrade redirect, the one request of a run, and the unset server setting.

#include "autoupdatechecker.h"
#include "log_capture.h"
#include "tls_web_server.h"

#include <QMetaMethod>
#include <QSettings>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using tp_backend_test::CountingServer;
using tp_backend_test::startWithUnusableServerSettings;
using tp_backend_test::LogCapture;
using tp_backend_test::TestCa;
using tp_backend_test::TrustOnly;
using tp_backend_test::waitUntil;
using tp_backend_test::WebServer;

namespace {

using Update = std::pair<std::string, std::string>;

const std::string k_Page = "https://downloads.tallowfen.invalid/player";

std::string arch()
{
  return QSysInfo::buildCpuArchitecture().toStdString();
}

std::string kernel()
{
  return QSysInfo::kernelVersion().toStdString();
}

// A manifest entry as JSON text; `extra` is added as further members.
std::string entry(const std::string& version, const std::string& extra = "", const std::string& platform = "osx",
                  const std::string& cpu = arch(), const std::string& page = k_Page)
{
  return R"({"platform":")" + platform + R"(","arch":")" + cpu + R"(","version":")" + version + R"(","browser_url":")" +
         page + "\"" + extra + "}";
}

class UpdateCheck : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_Ca.ok);
    std::filesystem::create_directories(m_Root + "/updates");
  }
  void TearDown() override { QSettings().remove(QLatin1String(AutoUpdateChecker::k_ServerKey)); }

  void serveReply(const std::string& reply) { tp_test::writeFile(m_Root + "/updates/qt.json", reply); }
  void serve(const std::string& manifest) { serveReply(tp_backend_test::okReply(manifest, "application/json")); }
  static void useServer(int port)
  {
    QSettings().setValue(QLatin1String(AutoUpdateChecker::k_ServerKey), QStringLiteral("127.0.0.1:%1").arg(port));
  }

  tp_test::TempDir m_Dir;
  TestCa m_Ca{m_Dir};
  TrustOnly m_Trust{m_Ca.ca};
  std::string m_Root = m_Dir.file("www");
};

// Records what a checker raises.
struct Offers {
  explicit Offers(AutoUpdateChecker& checker)
  {
    QObject::connect(&checker, &AutoUpdateChecker::onUpdateAvailable,
                     [this](const QString& version, const QString& url) {
                       updates.emplace_back(version.toStdString(), url.toStdString());
                     });
  }
  std::vector<Update> updates;
};

} // namespace

TEST_F(UpdateCheck, TheFirstFittingEntryDecides)
{
  struct Case {
    const char* name;
    std::string manifest;
    std::optional<Update> update;
    // The line the walk ends with, then every warning in order.
    std::string last;
    std::vector<std::string> warnings;
  };
  const std::string equal = "Update manifest version equal to current version";
  const std::string available = "Update available";
  const std::string none =
      "No entry in update manifest found for current platform: \"" + arch() + "\" \"osx\" \"" + kernel() + "\"";
  const std::string noArray = "Update manifest doesn't contain an array";
  const std::string wrongType = "Update manifest entry has unexpected vital field type";
  const Case cases[] = {
      {"other systems, then the current version before a newer one",
       "[" + entry("9.0", "", "windows") + "," + entry("9.0", "", "osx", "sparc") + "," + entry("6.2.0") + "," +
           entry("7.0") + "]",
       std::nullopt,
       equal,
       {}},
      {"fields compare as numbers", "[" + entry("6.10") + "]", Update{"6.10", k_Page}, available, {}},
      {"a shorter version is equal", "[" + entry("6.2") + "]", std::nullopt, equal, {}},
      {"a pre-release suffix counts as 0", "[" + entry("6.2.1-beta") + "]", std::nullopt, equal, {}},
      {"an older version",
       "[" + entry("6.1.9") + "]",
       std::nullopt,
       "Update manifest version lower than current version",
       {}},
      {"a kernel floor above the running kernel",
       "[" + entry("9.0", R"(,"kernel_version_at_least":"999.0")") + "," + entry("6.3") + "]",
       Update{"6.3", k_Page},
       available,
       {}},
      {"a kernel floor given as a number",
       "[" + entry("6.4", R"(,"kernel_version_at_least":999)") + "]",
       Update{"6.4", k_Page},
       available,
       {}},
      {"a kernel floor below the running kernel",
       "[" + entry("6.5", R"(,"kernel_version_at_least":"1.0")") + "]",
       Update{"6.5", k_Page},
       available,
       {}},
      {"a version given as a number",
       R"([{"platform":"osx","arch":")" + arch() + R"(","version":7,"browser_url":")" + k_Page + "\"}," + entry("6.6") +
           "]",
       Update{"6.6", k_Page},
       available,
       {wrongType}},
      {"a missing field",
       R"([{"platform":"osx","arch":")" + arch() + R"(","version":"7.0"},)" + entry("6.7") + "]",
       Update{"6.7", k_Page},
       available,
       {"Update manifest entry missing vital field"}},
      {"entries that are no objects",
       R"(["text",5,)" + entry("6.8") + "]",
       Update{"6.8", k_Page},
       available,
       {"Update manifest contained unrecognized entry: \"text\"",
        "Update manifest contained unrecognized entry: \"\""}},
      {"a download address that is no web page",
       "[" + entry("7.0", "", "osx", arch(), "file:///tmp/tool") + "," +
           entry("7.1", "", "osx", arch(), "javascript:alert(1)") + "," + entry("6.9") + "]",
       Update{"6.9", k_Page},
       available,
       {"Update manifest entry has no web page address: \"file:///tmp/tool\"",
        "Update manifest entry has no web page address: \"javascript:alert(1)\""}},
      {"no fitting entry", "[" + entry("9.0", "", "osx", "sparc") + "]", std::nullopt, none, {none}},
      {"an object at the top level", entry("9.0"), std::nullopt, noArray, {noArray}},
      {"an empty array", "[]", std::nullopt, noArray, {noArray}},
      {"no JSON", "[{", std::nullopt, "Update manifest malformed:", {}},
  };

  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.manifest);
    LogCapture log;
    AutoUpdateChecker checker;
    Offers offers(checker);
    checker.start();
    ASSERT_TRUE(waitUntil([&] { return log.count(QString::fromStdString(c.last)) > 0; }))
        << log.joined() << server.output();
    if (c.update) {
      EXPECT_EQ(offers.updates, std::vector<Update>{*c.update});
    } else {
      EXPECT_TRUE(offers.updates.empty());
    }
    if (c.last.rfind("Update manifest malformed:", 0) == 0) {
      ASSERT_EQ(log.at(QtWarningMsg).size(), 1u);
      EXPECT_EQ(log.at(QtWarningMsg).front().rfind(c.last, 0), 0u);
    } else {
      EXPECT_EQ(log.at(QtWarningMsg), c.warnings);
    }
  }
}

TEST_F(UpdateCheck, TheMatchAndTheSkippedEntryAreLogged)
{
  serve("[" + entry("8.0", R"(,"kernel_version_at_least":"999.1")") + "," + entry("6.3.1") + "]");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());

  LogCapture log;
  AutoUpdateChecker checker;
  checker.start();
  ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral("Update available")) > 0; })) << log.joined();
  const std::vector<std::string> expected = {
      "Current Farrowick version: \"6.2.0\"",
      "Skipping manifest entry due to kernel version (" + kernel() + " < 999.1)",
      "Found update manifest match for current platform",
      "Latest version of Farrowick for this platform is: \"6.3.1\"",
      "Update available",
  };
  EXPECT_EQ(log.at(QtDebugMsg), expected);
}

TEST_F(UpdateCheck, VersionTextsCompareFieldByField)
{
  struct Case {
    QString first;
    QString second;
    int result;
  };
  const Case cases[] = {
      {"6.2", "6.2.0", 0},  {"6.10", "6.2", 1},        {"6.2.1-rc1", "6.2", 0},
      {"6..1", "6.0.1", 0}, {"6.99999999999", "6", 0}, {"1.2.3.4", "1.2.3.5", -1},
      {"", "0", 0},         {"x.1", "0.1", 0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.first.toStdString() + " / " + c.second.toStdString());
    QList<int> first;
    QList<int> second;
    AutoUpdateChecker::parseStringToVersionQuad(c.first, first);
    AutoUpdateChecker::parseStringToVersionQuad(c.second, second);
    EXPECT_EQ(AutoUpdateChecker::compareVersion(first, second), c.result);
    EXPECT_EQ(AutoUpdateChecker::compareVersion(second, first), -c.result);
  }

  // Parsing appends to what the list holds.
  QList<int> version{1};
  QString text = QStringLiteral("2.3");
  AutoUpdateChecker::parseStringToVersionQuad(text, version);
  EXPECT_EQ(version, (QList<int>{1, 2, 3}));
}

TEST_F(UpdateCheck, PagesReachTheSignalTheSlotAndStart)
{
  const QMetaObject& meta = AutoUpdateChecker::staticMetaObject;
  std::vector<std::pair<std::string, QMetaMethod::MethodType>> methods;
  for (int i = meta.methodOffset(); i < meta.methodCount(); i++) {
    methods.emplace_back(meta.method(i).methodSignature().toStdString(), meta.method(i).methodType());
  }
  const std::vector<std::pair<std::string, QMetaMethod::MethodType>> expected = {
      {"onUpdateAvailable(QString,QString)", QMetaMethod::Signal},
      {"handleUpdateCheckRequestFinished(QNetworkReply*)", QMetaMethod::Slot},
      {"start()", QMetaMethod::Method},
  };
  EXPECT_EQ(methods, expected);
  EXPECT_EQ(AutoUpdateChecker::getPlatform(), QStringLiteral("osx"));
}

TEST_F(UpdateCheck, ARedirectFromHttpsToHttpIsRefused)
{
  CountingServer plain;
  serveReply("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(plain.port()) +
             "/updates/qt.json\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());

  LogCapture log;
  AutoUpdateChecker checker;
  Offers offers(checker);
  checker.start();
  ASSERT_TRUE(waitUntil([&] { return !log.at(QtWarningMsg).empty(); }));
  EXPECT_EQ(log.at(QtWarningMsg), std::vector<std::string>{"Update checking failed with error: InsecureRedirectError"});
  EXPECT_EQ(plain.arrivals(), 0);
  EXPECT_TRUE(offers.updates.empty());
}

TEST_F(UpdateCheck, ASecondStartSendsNothing)
{
  struct Case {
    const char* name;
    bool listening;
    std::string done;
  };
  const Case cases[] = {
      {"after an update was offered", true, "Update available"},
      {"after a failed download", false, "Update checking failed with error: ConnectionRefusedError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("[" + entry("7.0") + "]");
    std::unique_ptr<WebServer> server;
    int port = 0;
    if (c.listening) {
      server = std::make_unique<WebServer>(m_Ca, m_Root);
      port = server->port();
      ASSERT_NE(port, 0);
    } else {
      QTcpServer closed;
      ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
      port = closed.serverPort();
    }
    useServer(port);

    LogCapture log;
    AutoUpdateChecker checker;
    Offers offers(checker);
    checker.start();
    ASSERT_TRUE(waitUntil([&] { return log.count(QString::fromStdString(c.done)) > 0; })) << log.joined();

    // Of the spent checker and a fresh one started after it, only the fresh one reaches the
    // listener.
    CountingServer listener;
    useServer(listener.port());
    checker.start();
    AutoUpdateChecker probe;
    probe.start();
    ASSERT_TRUE(waitUntil([&] { return listener.arrivals() > 0; }));
    EXPECT_EQ(listener.arrivals(), 1);
    EXPECT_EQ(offers.updates.size(), c.listening ? 1u : 0u);
  }
}

TEST_F(UpdateCheck, WithoutAUsableServerSettingNothingIsSentAndTheCheckerStaysReady)
{
  CountingServer listener;
  const std::string port = std::to_string(listener.port());
  AutoUpdateChecker checker;
  Offers offers(checker);
  startWithUnusableServerSettings(AutoUpdateChecker::k_ServerKey, port, [&] { checker.start(); });

  // Still ready: a usable setting now gets its one check.
  serve("[" + entry("6.11") + "]");
  WebServer server(m_Ca, m_Root);
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  checker.start();
  ASSERT_TRUE(waitUntil([&] { return !offers.updates.empty(); }));
  EXPECT_EQ(offers.updates, (std::vector<Update>{{"6.11", k_Page}}));
  EXPECT_EQ(listener.arrivals(), 0);
}
