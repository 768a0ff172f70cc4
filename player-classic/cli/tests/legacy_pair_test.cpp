// "farrowick pair 127.0.0.1:<port>" as users type it, through the test driver on a private X
// display, against our engine, whose operator enters the PIN through its local API: the PIN
// the player uses (given or made up) pairs it and the engine's certificate is stored; a host
// already paired, a mistyped PIN and a silent address end in their error dialogs; closing a
// dialog or Escape ends the program with status 0.

#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "engine_host.h"
#include "x_session.h"

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const char* const k_Apps = R"({"env":{},"apps":[{"name":"Desktop"}]})";

tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x;
  return x;
}

using tp_test::eventually;
using tp_test::localApi;
using tp_test::pendingPairing;
using tp_test::putDriverOnPath;
using tp_test::regexEscaped;
using tp_test::silentPort;
using tp_test::trimmed;

struct StoredHost {
  std::string name;
  std::string serverCert;
};

// The hosts of the portable store.
std::vector<StoredHost> storedHosts(const std::string& cwd)
{
  QSettings store(QString::fromStdString(cwd + "/Tallowfen/Tallowfen Player.ini"), QSettings::IniFormat);
  std::vector<StoredHost> hosts;
  const int count = store.beginReadArray(QStringLiteral("hosts"));
  for (int i = 0; i < count; i++) {
    store.setArrayIndex(i);
    hosts.push_back({store.value(QStringLiteral("hostname")).toString().toStdString(),
                     store.value(QStringLiteral("srvcert")).toByteArray().toStdString()});
  }
  store.endArray();
  return hosts;
}

// One pair run of the driver in a portable folder that outlives it, so a later run finds the
// hosts and the identity the earlier one stored.
class PairRun : public tp_test::LegacyRun {
public:
  PairRun(const std::string& cwd, const std::vector<std::string>& args)
      : LegacyRun(userDisplay(), cwd, {.argv = tp_test::legacyCommand("pair", args)})
  {
    start();
  }

  // Waits until the log holds the text.
  bool logShows(const std::string& text, std::chrono::milliseconds limit = 60s) const
  {
    return eventually([&] { return logs().find(text) != std::string::npos; }, limit);
  }

  // Waits until the window shows a text matching the pattern; its first group, or the whole
  // text without one, and "" when it never shows.
  std::string waitForText(const std::string& pattern, std::chrono::milliseconds limit = 60s) const
  {
    std::string seen;
    eventually(
        [&] {
          const std::optional<std::string> found = matchingText(pattern);
          seen = found.value_or("");
          return found.has_value();
        },
        limit);
    return seen;
  }

  // The PIN the page asks the user to enter on the host, with the host's name after it.
  std::string shownPin(const std::string& hostName = "\\S.*") const
  {
    return waitForText("Pairing\\.\\.\\. Please enter '([^']*)' on " + hostName + "\\.");
  }

  int status() { return playerStatus(60000); }
};

class LegacyPair : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    putDriverOnPath();
    m_Engine.set_apps_json(k_Apps);
    ASSERT_TRUE(m_Engine.start()) << m_Engine.output();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(m_Engine.http_port()); }
  std::string folder(const std::string& name) const { return m_Dir.file(name); }

  // The operator enters this PIN for the attempt the engine shows; the engine's answer.
  std::string enterOnEngine(const std::string& pin)
  {
    std::string id;
    if (!eventually([&] { return !(id = pendingPairing(m_Engine)).empty(); }, 60s)) {
      return "<no attempt>";
    }
    return localApi(m_Engine, "/api/pin", R"({"pairing_id":")" + id + R"(","pin":")" + pin + R"(","name":"Den Player"})");
  }

  tp_test::TempDir m_Dir;
  test::engine_host_t m_Engine{TF_ENGINE_PATH};
};

struct PinCase {
  const char* name;
  std::vector<std::string> pinOption;
  std::string expectedPin; // "" for one made up at the start
};

TEST_F(LegacyPair, TheShownPinPairsTheEngineWhoseCertificateIsStoredAndASecondRunFindsItPaired)
{
  const std::vector<PinCase> cases = {
      {"given", {"--pin", "0417"}, "0417"},
      {"made up", {}, ""},
  };
  for (const PinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = folder(std::string("run-") + (c.expectedPin.empty() ? "made" : "given"));
    std::vector<std::string> args = {address()};
    args.insert(args.end(), c.pinOption.begin(), c.pinOption.end());
    std::string label;
    {
      PairRun run(cwd, args);
      ASSERT_TRUE(run.started());
      label = run.waitForText("(Pairing\\.\\.\\. Please enter '.*)");
      const std::string pin = run.shownPin();
      if (c.expectedPin.empty()) {
        EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9]{4}"))) << pin;
      } else {
        EXPECT_EQ(pin, c.expectedPin);
      }
      ASSERT_FALSE(pin.empty()) << run.diagnostics();
      enterOnEngine(pin);
      ASSERT_NE(run.waitForText("Pairing completed successfully"), "") << run.diagnostics();
      EXPECT_EQ(run.report().find("Please enter"), std::string::npos) << run.report();
      // OK of the success dialog, which has the focus.
      ASSERT_TRUE(run.press("Return"));
      EXPECT_EQ(run.status(), 0) << run.diagnostics();
      EXPECT_EQ(run.printed(), "");
    }
    const std::vector<StoredHost> hosts = storedHosts(cwd);
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(trimmed(hosts[0].serverCert), trimmed(m_Engine.server_cert_pem()));
    ASSERT_FALSE(hosts[0].name.empty());
    // The label names the host as it calls itself.
    EXPECT_NE(label.find("' on " + hosts[0].name + "."), std::string::npos) << label;

    // The same client again: no attempt reaches the engine, the error names the host, and
    // Escape closes the dialog and the program.
    PairRun again(cwd, {address()});
    ASSERT_TRUE(again.started());
    ASSERT_NE(again.waitForText(regexEscaped(hosts[0].name + " is already paired")), "") << again.diagnostics();
    // Only the first run asked the engine for pairing (the logs of both runs are joined).
    EXPECT_EQ(tp_test::countOf(again.logs(), "phrase=getservercert"), 1u) << again.diagnostics();
    EXPECT_EQ(pendingPairing(m_Engine), "");
    ASSERT_TRUE(again.press("Escape"));
    EXPECT_EQ(again.status(), 0) << again.diagnostics();
    EXPECT_EQ(again.printed(), "");
  }
}

TEST_F(LegacyPair, AMistypedPinEndsInTheEnginesRefusalAndStoresNoCertificate)
{
  const std::string cwd = folder("mistyped");
  {
    // The parser takes any four characters, and the launcher uses them as they are.
    PairRun run(cwd, {address(), "-pin", "12ab"});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.shownPin(), "12ab") << run.diagnostics();
    enterOnEngine("4321");
    ASSERT_NE(run.waitForText("The PIN from the PC didn't match\\. Please try again\\."), "") << run.diagnostics();
    ASSERT_TRUE(run.press("Return"));
    EXPECT_EQ(run.status(), 0) << run.diagnostics();
    EXPECT_EQ(run.printed(), "");
  }
  for (const StoredHost& host : storedHosts(cwd)) {
    EXPECT_EQ(host.serverCert, "");
  }
}

TEST_F(LegacyPair, ASilentAddressFailsAfterTheSearchAndEscapeQuitsAtOnceDuringIt)
{
  const int port = silentPort();
  ASSERT_GT(port, 0);
  const std::string silent = "127.0.0.1:" + std::to_string(port);

  // One window at a time comes up, so that neither takes the focus from the other's key.
  PairRun waited(folder("silent-waited"), {silent});
  ASSERT_TRUE(waited.started());
  ASSERT_NE(waited.waitForText("Establishing connection to PC\\.\\.\\."), "") << waited.diagnostics();
  PairRun abandoned(folder("silent-abandoned"), {silent});
  ASSERT_TRUE(abandoned.started());

  // Escape on the page while the search runs.
  ASSERT_NE(abandoned.waitForText("Establishing connection to PC\\.\\.\\."), "") << abandoned.diagnostics();
  ASSERT_TRUE(abandoned.press("Escape"));
  EXPECT_EQ(abandoned.status(), 0) << abandoned.diagnostics();
  EXPECT_EQ(abandoned.logs().find("Pairing failed"), std::string::npos) << abandoned.diagnostics();

  // The time-out names the host as typed.
  ASSERT_NE(waited.waitForText(regexEscaped("Failed to connect to " + silent)), "") << waited.diagnostics();
  EXPECT_EQ(waited.report().find("Establishing"), std::string::npos) << waited.report();
  ASSERT_TRUE(waited.press("Return"));
  EXPECT_EQ(waited.status(), 0) << waited.diagnostics();
  EXPECT_EQ(waited.printed(), "");
}

// Quitting while the engine waits for its operator to enter the PIN: the program ends at once,
// without waiting for the PIN.
TEST_F(LegacyPair, QuittingWhileThePinWaitsEndsTheProgram)
{
  PairRun run(folder("waiting"), {address(), "--pin", "2468"});
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.shownPin(), "2468") << run.diagnostics();
  ASSERT_TRUE(eventually([&] { return !pendingPairing(m_Engine).empty(); }, 60s));
  ASSERT_TRUE(run.press("Escape"));
  EXPECT_EQ(run.status(), 0) << run.diagnostics();
  EXPECT_EQ(run.printed(), "");
}

} // namespace
