// The hosts page as a user meets it: "farrowick" without arguments on a private X desktop with a
// window manager, driven by xdotool keys, the driver reporting what the window shows. Our engine,
// added through the add-host dialog, becomes a tile; its PIN dialog's PIN, entered through the
// engine's local API as its operator does, pairs it; the tile's menu renames it, shows its
// details and deletes it with its box art, all read back from the portable store. A failed add
// and the network test report what they found; the port checks run inside network namespaces
// of the test's own against a connection-test peer there.

#include "legacy_run.h"
#include "netns_lab.h"
#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"}]})";
const char* const k_FarIp = "10.79.0.2";
const char* const k_PlayerIp = "10.79.0.1";

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x{{.width = 1600, .height = 1000}};
  return x;
}

using tp_test::endsWith;
using tp_test::linesOf;
using tp_test::eventually;
using tp_test::localApi;
using tp_test::pendingPairing;
using tp_test::trimmed;

using tp_test::InNamespace;

// The player's namespace and the far one, joined by a veth pair, with the connection-test peer
// on the far side; removed at the end.
class PortLab {
public:
  bool ok() const { return m_Pair.ok(); }
  const std::string& player() const { return m_Pair.player(); }

  // TCP listeners on the given ports (443 among them, the service's reference port) and a UDP
  // echo on the others.
  bool startTestPeer(const std::string& tcpPorts, const std::string& udpPorts)
  {
    return m_Peer.start(tcpPorts, udpPorts);
  }
  // The TCP connections the peer accepted.
  size_t connections() const { return static_cast<size_t>(m_Peer.connections()); }

private:
  tp_test::NamespacePair m_Pair{"th", k_PlayerIp, k_FarIp};
  tp_test::TempDir m_Dir;
  tp_test::ConnectionTestPeer m_Peer{m_Pair.far(), m_Dir.file("ctest")};
};

// A host record as an earlier run stored it.
struct StoredHostRecord {
  std::string name;
  std::string uuid;
  std::string manualAddress;
  int manualPort = 0;
  QByteArray mac;
};

struct StoredHost {
  std::string name;
  bool customName = false;
  std::string uuid;
  std::string serverCert;
};

// One interactive start in a portable folder of its own, with the given settings (and hosts) in
// its store, inside a network namespace when one is named.
class HostsRun : public tp_test::LegacyRun {
public:
  explicit HostsRun(const std::vector<std::pair<QString, QVariant>>& settings = {},
                    const std::vector<StoredHostRecord>& hosts = {}, const std::string& ns = "")
      : LegacyRun(userDisplay(), "", {.argv = {tp_test::legacyDriverPath()}})
  {
    {
      QSettings store(QString::fromStdString(storePath()), QSettings::IniFormat);
      // Software decoding, as no hardware decoder exists here and the window would warn first.
      store.setValue(QStringLiteral("videodec"), 2);
      for (const auto& [key, value] : settings) {
        store.setValue(key, value);
      }
      store.beginWriteArray(QStringLiteral("hosts"));
      for (size_t i = 0; i < hosts.size(); i++) {
        store.setArrayIndex(static_cast<int>(i));
        store.setValue(QStringLiteral("hostname"), QString::fromStdString(hosts[i].name));
        store.setValue(QStringLiteral("uuid"), QString::fromStdString(hosts[i].uuid));
        store.setValue(QStringLiteral("manualaddress"), QString::fromStdString(hosts[i].manualAddress));
        store.setValue(QStringLiteral("manualport"), hosts[i].manualPort);
        if (!hosts[i].mac.isEmpty()) {
          store.setValue(QStringLiteral("mac"), hosts[i].mac);
        }
      }
      store.endArray();
    }
    if (ns.empty()) {
      start();
    } else {
      InNamespace inside(ns);
      EXPECT_TRUE(inside.ok()) << ns;
      if (inside.ok()) {
        start();
      }
    }
  }

  // The shown message dialog's text, "" while none is shown.
  std::string message() const
  {
    const std::string l = line("text message ");
    const size_t at = l.find(" : ");
    return at == std::string::npos ? "" : l.substr(at + 3);
  }
  // The tiles' names, in the grid's order.
  std::vector<std::string> tiles() const
  {
    std::vector<std::string> names;
    for (const auto& l : linesOf(report())) {
      if (l.rfind("text pcName ", 0) == 0) {
        names.push_back(l.substr(l.find(" : ") + 3));
      }
    }
    return names;
  }

  // The menu opened on the selected tile by the Menu key.
  bool openMenu() const { return selectFirstTile() && openTileMenu(); }

  // The message dialog that has the focus closed with its button so labelled.
  bool pressDialogButton(const std::string& label) const
  {
    // Closed once the page stack has the keys again: a key sent earlier would reach the dialog
    // while it fades out.
    return LegacyRun::pressDialogButton(label) &&
           eventually([&] { return message().empty() && focus().find(" in-stack ") != std::string::npos; });
  }

  std::vector<StoredHost> storedHosts() const
  {
    QSettings store(QString::fromStdString(storePath()), QSettings::IniFormat);
    std::vector<StoredHost> hosts;
    const int count = store.beginReadArray(QStringLiteral("hosts"));
    for (int i = 0; i < count; i++) {
      store.setArrayIndex(i);
      hosts.push_back({store.value(QStringLiteral("hostname")).toString().toStdString(),
                       store.value(QStringLiteral("customname")).toBool(),
                       store.value(QStringLiteral("uuid")).toString().toStdString(),
                       store.value(QStringLiteral("srvcert")).toByteArray().toStdString()});
    }
    store.endArray();
    return hosts;
  }
};

using tp_test::ClosedPort;

const std::string k_Unreachable = "Unable to connect to the specified PC.";
const std::string k_Blocking = "This PC's Internet connection is blocking Farrowick. Streaming over the Internet "
                               "may not work while connected to this network.";
const std::string k_Testing = "Farrowick is testing your network connection to determine if any required ports are "
                              "blocked.\\n\\nThis may take a few seconds\xE2\x80\xA6";
const std::string k_TestImpossible = "The network test could not be performed because none of Farrowick's connection "
                                     "testing servers were reachable from this PC. Check your Internet connection or "
                                     "try again later.";
const std::string k_NothingBlocked =
    "This network does not appear to be blocking Farrowick. If you still have trouble connecting, check your PC's "
    "firewall settings.\\n\\nIf you are trying to stream over the Internet, install the Farrowick Internet Hosting "
    "Tool on your gaming PC and run the included Internet Streaming Tester to check your gaming PC's Internet "
    "connection.";
const std::string k_SomeBlocked = "Your PC's current network connection seems to be blocking Farrowick. Streaming "
                                  "over the Internet may not work while connected to this network.\\n\\nThe following "
                                  "network ports were blocked:\\n";

class LegacyHosts : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(userDisplay().ok()) << userDisplay().error(); }
};

// Adds a host through the main window's add-host dialog (the New shortcut).
void addHost(const HostsRun& run, const std::string& address)
{
  run.key("ctrl+n");
  ASSERT_TRUE(eventually([&] {
    return run.showsText("Enter the IP address of your host PC:") && run.focus().find("outside-stack") != std::string::npos;
  })) << run.diagnostics();
  run.type(address);
  ASSERT_TRUE(eventually([&] { return run.showsText(address); })) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return !run.showsText("Enter the IP address of your host PC:"); })) << run.diagnostics();
}

TEST_F(LegacyHosts, AnAddedEngineIsPairedByItsPinRenamedDescribedAndDeletedWithItsBoxArt)
{
  test::engine_host_t engine{TF_ENGINE_PATH};
  engine.set_apps_json(k_Apps);
  ASSERT_TRUE(engine.start()) << engine.output();

  HostsRun run;
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  addHost(run, "127.0.0.1:" + std::to_string(engine.http_port()));
  ASSERT_TRUE(eventually([&] { return run.tiles().size() == 1; }, 60s)) << run.diagnostics();
  const std::string name = run.tiles()[0];
  ASSERT_FALSE(name.empty());
  // The discovery text goes with the first tile.
  EXPECT_FALSE(run.showsText("Searching for compatible hosts on your local network...")) << run.diagnostics();

  // Return on the unpaired tile opens the PIN dialog, which tells the user where to enter it.
  static const std::regex pinText(
      "Please enter ([0-9]{4}) on your host PC\\. This dialog will close when pairing is completed\\.\\\\n\\\\n"
      "If your host PC is running host software with a web UI, navigate to that web UI to enter the PIN\\.");
  const auto startPairing = [&] {
    std::string pin;
    if (!run.selectFirstTile()) {
      return pin;
    }
    run.key("Return");
    eventually([&] {
      std::smatch found;
      const std::string shown = run.message();
      if (std::regex_match(shown, found, pinText)) {
        pin = found[1].str();
      }
      return !pin.empty();
    });
    return pin;
  };
  // The operator enters a PIN for the attempt the engine shows.
  const auto enterOnEngine = [&](const std::string& pin) {
    std::string attempt;
    ASSERT_TRUE(eventually([&] { return !(attempt = pendingPairing(engine)).empty(); }, 60s));
    localApi(engine, "/api/pin", R"({"pairing_id":")" + attempt + R"(","pin":")" + pin + R"(","name":"Den Player"})");
  };

  // Cancelling the dialog does not stop the attempt: the engine's refusal of a mistyped PIN
  // still comes up.
  const std::string first = startPairing();
  ASSERT_FALSE(first.empty()) << run.diagnostics();
  run.key("Escape");
  ASSERT_TRUE(eventually([&] { return run.message().empty(); })) << run.diagnostics();
  enterOnEngine(first == "0000" ? "1111" : "0000");
  ASSERT_TRUE(eventually([&] { return run.message() == "The PIN from the PC didn't match. Please try again."; }, 60s))
      << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();
  EXPECT_TRUE(run.storedHosts().at(0).serverCert.empty());

  // The shown PIN entered on the engine: the dialog closes by itself and the store keeps the
  // engine's certificate.
  const std::string pin = startPairing();
  ASSERT_FALSE(pin.empty()) << run.diagnostics();
  enterOnEngine(pin);
  ASSERT_TRUE(eventually([&] { return run.message().empty(); }, 60s)) << run.diagnostics();
  ASSERT_TRUE(eventually([&] {
    const auto hosts = run.storedHosts();
    return hosts.size() == 1 && !hosts[0].serverCert.empty();
  })) << run.diagnostics();
  EXPECT_EQ(trimmed(run.storedHosts()[0].serverCert), trimmed(engine.server_cert_pem()));
  const std::string uuid = run.storedHosts()[0].uuid;
  ASSERT_FALSE(uuid.empty());

  // The menu of a paired online host: no wake, its apps; the first usable entry has the focus.
  // The host reads as paired once polled again.
  ASSERT_TRUE(eventually(
      [&] {
        if (!run.openMenu()) {
          return false;
        }
        // Paired already when the menu opened, so that its first entry has the focus.
        if (eventually([&] { return run.showsText("View All Apps"); }, 1s) &&
            endsWith(run.focus(), " : View All Apps")) {
          return true;
        }
        run.key("Escape");
        eventually([&] { return run.focus().find("MenuItem") == std::string::npos; }, 5s);
        std::this_thread::sleep_for(500ms);
        return false;
      },
      60s))
      << run.diagnostics();
  EXPECT_TRUE(run.showsText("PC Status: Online")) << run.diagnostics();
  for (const char* entry : {"View All Apps", "Test Network", "Rename PC", "Delete PC", "View Details"}) {
    EXPECT_TRUE(run.showsText(entry)) << entry << "\n" << run.diagnostics();
  }
  EXPECT_FALSE(run.showsText("Wake PC")) << run.diagnostics();
  EXPECT_TRUE(endsWith(run.focus(), " : View All Apps")) << run.diagnostics();

  // View All Apps, and then Return on the paired tile, open the host's apps page under its name;
  // a back step returns to the hosts with the tile still selected.
  const std::string appsPage = "page " + name + " depth 2";
  const std::string boxArt = run.cwd() + "/boxart/" + uuid;
  const auto hasBoxArt = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(boxArt, error)) {
      if (entry.path().extension() == ".png") {
        return true;
      }
    }
    return false;
  };
  for (const bool fromMenu : {true, false}) {
    SCOPED_TRACE(fromMenu ? "View All Apps" : "Return");
    if (!fromMenu) {
      ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
    }
    run.key("Return");
    ASSERT_TRUE(eventually([&] { return !run.line(appsPage).empty(); })) << run.diagnostics();
    // The page fetched the app's box art into the cache.
    EXPECT_TRUE(eventually([&] { return hasBoxArt(); }, 60s)) << run.diagnostics();
    run.key("Escape");
    ASSERT_TRUE(eventually([&] { return !run.line("page Computers depth 1").empty(); })) << run.diagnostics();
  }
  ASSERT_TRUE(run.openMenu()) << run.diagnostics();

  // View Details: the host's description.
  ASSERT_TRUE(run.focusEntry("View Details")) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return !run.message().empty(); })) << run.diagnostics();
  const std::string details = run.message();
  EXPECT_EQ(details.rfind("Name: " + name + "\\nStatus: Online\\nActive Address: 127.0.0.1:", 0), 0u) << details;
  EXPECT_NE(details.find("\\nUUID: " + uuid + "\\n"), std::string::npos) << details;
  EXPECT_NE(details.find("\\nPair State: Paired\\n"), std::string::npos) << details;
  ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();

  // Rename: an empty field changes nothing; a typed name is stored as the host's own.
  ASSERT_TRUE(run.openMenu()) << run.diagnostics();
  ASSERT_TRUE(run.focusEntry("Rename PC")) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(run.waitForText("Enter the new name for this PC:")) << run.diagnostics();
  // The field shows the current name until the user types.
  EXPECT_TRUE(eventually([&] { return run.line("focus ").find("outside-stack") != std::string::npos; }));
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return !run.showsText("Enter the new name for this PC:"); })) << run.diagnostics();
  EXPECT_EQ(run.tiles(), std::vector<std::string>{name});

  ASSERT_TRUE(run.openMenu()) << run.diagnostics();
  ASSERT_TRUE(run.focusEntry("Rename PC")) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(run.waitForText("Enter the new name for this PC:")) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.line("focus ").find("outside-stack") != std::string::npos; }));
  run.type("Den Box");
  ASSERT_TRUE(eventually([&] { return endsWith(run.line("text nameField "), " : Den Box"); })) << run.diagnostics();
  run.key("Return");
  EXPECT_TRUE(eventually([&] { return run.tiles() == std::vector<std::string>{"Den Box"}; })) << run.diagnostics();
  EXPECT_TRUE(eventually([&] {
    const auto hosts = run.storedHosts();
    return hosts.size() == 1 && hosts[0].name == "Den Box" && hosts[0].customName;
  })) << run.diagnostics();

  // The field is empty again at the next opening.
  ASSERT_TRUE(run.openMenu()) << run.diagnostics();
  ASSERT_TRUE(run.focusEntry("Rename PC")) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(run.waitForText("Enter the new name for this PC:")) << run.diagnostics();
  EXPECT_TRUE(run.line("text nameField ").empty()) << run.diagnostics();
  run.key("Escape");
  ASSERT_TRUE(eventually([&] { return !run.showsText("Enter the new name for this PC:"); })) << run.diagnostics();

  // Delete on the tile, No keeps it; Yes removes the tile, the stored host and its box art.
  ASSERT_TRUE(hasBoxArt());
  ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
  run.key("Delete");
  ASSERT_TRUE(eventually([&] { return run.message() == "Are you sure you want to remove 'Den Box'?"; }))
      << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("No")) << run.diagnostics();
  EXPECT_EQ(run.tiles(), std::vector<std::string>{"Den Box"});

  ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
  run.key("Delete");
  ASSERT_TRUE(eventually([&] { return run.message() == "Are you sure you want to remove 'Den Box'?"; }))
      << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("Yes")) << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return run.tiles().empty(); })) << run.diagnostics();
  EXPECT_TRUE(run.waitForText("Searching for compatible hosts on your local network...")) << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return run.storedHosts().empty(); })) << run.diagnostics();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(boxArt); })) << run.diagnostics();
  EXPECT_EQ(run.qmlComplaints(), "");
}

struct FailedAddCase {
  std::vector<std::pair<QString, QVariant>> settings;
  std::string message;
  bool help;
};

// A failed add names the address as unreachable, with the help text only where the Help button
// can open the guide; with discovery off the empty grid says so.
TEST_F(LegacyHosts, AFailedAddIsReportedAndTheEmptyGridNamesDiscovery)
{
  const std::vector<FailedAddCase> cases = {
      {{}, k_Unreachable, false},
      {{{QStringLiteral("documentationwiki"), QStringLiteral("https://wiki.tallowfen.invalid/docs")},
        {QStringLiteral("mdns"), false}},
       k_Unreachable + " Click the Help button for possible solutions.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const bool discovery = c.settings.size() < 2;
    HostsRun run(c.settings);
    ASSERT_TRUE(run.ready()) << run.diagnostics();
    const std::string searching = "Searching for compatible hosts on your local network...";
    const std::string disabled = "Automatic PC discovery is disabled. Add your PC manually.";
    ASSERT_TRUE(run.waitForText(discovery ? searching : disabled)) << run.diagnostics();
    EXPECT_FALSE(run.showsText(discovery ? disabled : searching)) << run.diagnostics();

    const ClosedPort port;
    ASSERT_NE(port.number(), 0);
    addHost(run, "127.0.0.1:" + std::to_string(port.number()));
    ASSERT_TRUE(eventually([&] { return !run.message().empty(); }, 60s)) << run.diagnostics();
    EXPECT_EQ(run.message(), c.message) << run.diagnostics();
    EXPECT_EQ(run.showsText("Help"), c.help) << run.diagnostics();
    ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();
    EXPECT_TRUE(run.tiles().empty()) << run.diagnostics();
    EXPECT_EQ(run.qmlComplaints(), "");
  }
}

// The network test from an offline host's menu, with no connection-test service set: the test
// cannot be made. The menu of an offline host with a MAC address offers to wake it.
TEST_F(LegacyHosts, WithoutATestServiceTheNetworkTestCannotBePerformed)
{
  const ClosedPort port;
  ASSERT_NE(port.number(), 0);
  HostsRun run({}, {{"Attic PC", "6A1B2C3D4E5F60718293A4B5C6D7E8F9", "127.0.0.1", port.number(),
                     QByteArray::fromHex("02a0b0c0d0e0")}});
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.tiles() == std::vector<std::string>{"Attic PC"}; })) << run.diagnostics();

  // Up from the top row goes to the tool bar, and Down there back to the page.
  ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
  run.key("Up");
  EXPECT_TRUE(eventually([&] {
    const std::string at = run.focus();
    return at.find(" outside-stack ") != std::string::npos && endsWith(at, ".svg");
  })) << run.diagnostics();
  run.key("Down");
  EXPECT_TRUE(eventually([&] { return run.focus().find(" in-stack ") != std::string::npos; })) << run.diagnostics();

  // A click on an offline tile opens its menu; Return does the same.
  ASSERT_TRUE(run.selectFirstTile()) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return run.focus().find("MenuItem") != std::string::npos; })) << run.diagnostics();
  EXPECT_TRUE(run.showsText("PC Status: Offline")) << run.diagnostics();
  EXPECT_TRUE(run.showsText("Wake PC")) << run.diagnostics();
  EXPECT_FALSE(run.showsText("View All Apps")) << run.diagnostics();
  EXPECT_TRUE(endsWith(run.focus(), " : Wake PC")) << run.diagnostics();

  // The Menu key on the tile opens the same menu and not the settings.
  run.key("Escape");
  ASSERT_TRUE(eventually([&] { return run.focus().find("MenuItem") == std::string::npos; })) << run.diagnostics();
  ASSERT_TRUE(run.openMenu()) << run.diagnostics();
  EXPECT_TRUE(run.showsText("PC Status: Offline")) << run.diagnostics();
  EXPECT_FALSE(run.line("page Computers depth 1").empty()) << run.diagnostics();

  ASSERT_TRUE(run.focusEntry("Test Network")) << run.diagnostics();
  run.key("Return");
  ASSERT_TRUE(eventually([&] { return run.message() == k_TestImpossible; }, 60s)) << run.diagnostics();
  ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();
  EXPECT_EQ(run.qmlComplaints(), "");
}

struct NetworkTestCase {
  std::string tcpPorts;
  std::string udpPorts;
  std::string message;
};

// Inside the namespaces: a failed add whose port check finds a port shut names the blocking, and
// the network test reports all ports open, or the ones that are blocked.
TEST_F(LegacyHosts, ThePortChecksReportWhatTheConnectionTestPeerLetsThrough)
{
  PortLab lab;
  ASSERT_TRUE(lab.ok());
  ASSERT_TRUE(lab.startTestPeer("443,47989", ""));
  HostsRun run({{QStringLiteral("connectiontestserver"), QString::fromLatin1(k_FarIp)}},
               {{"Cellar PC", "7A1B2C3D4E5F60718293A4B5C6D7E8F9", k_FarIp, 1, {}}}, lab.player());
  ASSERT_TRUE(run.ready()) << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return run.tiles() == std::vector<std::string>{"Cellar PC"}; })) << run.diagnostics();

  // Nothing answers on port 1 of the far side, and the check finds TCP 47984 shut.
  addHost(run, std::string(k_FarIp) + ":1");
  ASSERT_TRUE(eventually([&] { return !run.message().empty(); }, 90s)) << run.diagnostics();
  EXPECT_EQ(run.message(), k_Unreachable + "\\n\\n" + k_Blocking) << run.diagnostics();
  EXPECT_GT(lab.connections(), 0u);
  ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();

  const std::vector<NetworkTestCase> cases = {
      {"443,47984,47989,48010", "47998,47999,48000,48010", k_NothingBlocked},
      {"443,47989", "47998,48000", k_SomeBlocked + "TCP 47984\\nTCP 48010\\nUDP 47999\\nUDP 48010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tcpPorts + " " + c.udpPorts);
    ASSERT_TRUE(lab.startTestPeer(c.tcpPorts, c.udpPorts));
    ASSERT_TRUE(run.openMenu()) << run.diagnostics();
    ASSERT_TRUE(run.focusEntry("Test Network")) << run.diagnostics();
    run.key("Return");
    // The waiting text first, then the outcome in the same dialog.
    ASSERT_TRUE(eventually([&] {
      const std::string shown = run.message();
      return shown == k_Testing || shown == c.message;
    })) << run.diagnostics();
    ASSERT_TRUE(eventually([&] { return run.message() == c.message; }, 60s)) << run.diagnostics();
    ASSERT_TRUE(run.pressDialogButton("OK")) << run.diagnostics();
  }
  EXPECT_EQ(run.qmlComplaints(), "");
}

} // namespace
