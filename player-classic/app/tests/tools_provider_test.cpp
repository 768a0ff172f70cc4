// The launcher's provider behind the tools bar, called through the session's tool-bar host as
// the bar calls it: the launcher's part of a snapshot, the actions it takes itself, the
// quality picker, the first-run hint's marker file, and the engine's input-rights message.

#include "inputrights.h"
#include "playerlauncher.h"
#include "stdout_capture.h"
#include "streaming/session.h"
#include "support.h"
#include "toolsbar.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <SDL.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace {

PlayerOptions identityOptions(const std::string& identityDir, bool mic = false)
{
  PlayerOptions o;
  o.command = PlayerOptions::CommandStream;
  o.host = QStringLiteral("127.0.0.1");
  o.name = QStringLiteral("Den PC");
  o.identityDir = QString::fromStdString(identityDir);
  o.mic = mic;
  return o;
}

std::vector<QJsonObject> events(const std::string& out, const char* name)
{
  std::vector<QJsonObject> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    if (object.value(QStringLiteral("event")).toString() == QLatin1String(name)) {
      found.push_back(object);
    }
  }
  return found;
}

// The session's host with the launcher's provider installed, as at a session start.
class ToolsProvider : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError(); }
  void TearDown() override
  {
    // The provider points at a launcher that is gone after the test.
    Session::setToolsProvider({});
    Session::s_ActiveSession = nullptr;
    PlayerLauncher::s_MessageTarget = nullptr;
    SDL_FlushEvent(SDL_QUIT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  static bool quitQueued()
  {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) == 1;
  }

  tp_test::TempDir dir;
};

TEST(InputRightsMessages, ParsedAndBuilt)
{
  struct Case {
    std::vector<unsigned char> bytes;
    bool valid;
    int granted, off;
  };
  const Case cases[] = {
      {{}, false, 0, 0},
      {{1, 3, 3}, false, 0, 0},            // short
      {{0, 3, 3, 0}, false, 0, 0},         // version 0
      {{1, 3, 0, 0}, true, 3, 0},          //
      {{2, 0xFD, 0xFE, 0xFF}, true, 1, 2}, // unknown bits dropped, byte 3 unread
      {{1, 2, 1, 0, 9, 9}, true, 2, 1},    // a longer message reads the same
  };
  for (const Case& c : cases) {
    const InputRights::Rights r = InputRights::parseRights(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.valid, c.valid) << c.bytes.size();
    EXPECT_EQ(r.granted, c.granted) << c.bytes.size();
    EXPECT_EQ(r.off, c.off) << c.bytes.size();
  }
  const unsigned char bytes[4] = {1, 3, 0, 0};
  EXPECT_FALSE(InputRights::parseRights(bytes, 3).valid);

  using Message = std::array<std::uint8_t, 4>;
  EXPECT_EQ(InputRights::serializeOwnControls(true, true), (Message{1, 0, 0, 0}));
  EXPECT_EQ(InputRights::serializeOwnControls(false, true), (Message{1, 1, 0, 0}));
  EXPECT_EQ(InputRights::serializeOwnControls(true, false), (Message{1, 2, 0, 0}));
  EXPECT_EQ(InputRights::serializeOwnControls(false, false), (Message{1, 3, 0, 0}));
}

// The input-rights message through the launcher's dispatcher: bad ones change and write
// nothing, good ones write "input_rights" and decide the snapshot's granted inputs, which
// keep the session's values until the first message.
TEST_F(ToolsProvider, InputRightsReachTheStatusLineAndTheSnapshot)
{
  PlayerLauncher launcher(identityOptions(dir.path()), QSslCertificate(), nullptr);
  PlayerLauncher::s_MessageTarget = &launcher;
  launcher.installToolsProvider();
  Session session;
  const Tools::Host host = session.toolsHost();

  StdoutCapture capture;
  const unsigned char shortMessage[3] = {1, 0, 0};
  const unsigned char versionZero[4] = {0, 0, 3, 0};
  PlayerLauncher::onTallowfenMessage(0x5604, nullptr, 4);
  PlayerLauncher::onTallowfenMessage(0x5604, shortMessage, sizeof(shortMessage));
  PlayerLauncher::onTallowfenMessage(0x5604, versionZero, sizeof(versionZero));
  Tools::Snapshot snapshot;
  snapshot.controllerRight = true;
  snapshot.mouseKeysRight = true;
  launcher.toolsSnapshot(snapshot);
  EXPECT_TRUE(snapshot.controllerRight);
  EXPECT_TRUE(snapshot.mouseKeysRight);

  const unsigned char mouseAndKeys[4] = {1, 0xFE, 0x05, 0};
  PlayerLauncher::onTallowfenMessage(0x5604, mouseAndKeys, sizeof(mouseAndKeys));
  snapshot = host.snapshot();
  EXPECT_FALSE(snapshot.controllerRight);
  EXPECT_TRUE(snapshot.mouseKeysRight);
  const unsigned char nothing[5] = {1, 0, 0x02, 0, 0};
  PlayerLauncher::onTallowfenMessage(0x5604, nothing, sizeof(nothing));
  snapshot = host.snapshot();
  EXPECT_FALSE(snapshot.controllerRight);
  EXPECT_FALSE(snapshot.mouseKeysRight);

  EXPECT_EQ(capture.stop(), "{\"controller\":false,\"controller_off\":true,\"event\":\"input_rights\","
                            "\"mouse_keys\":true,\"mouse_keys_off\":false}\n"
                            "{\"controller\":false,\"controller_off\":false,\"event\":\"input_rights\","
                            "\"mouse_keys\":false,\"mouse_keys_off\":true}\n");
}

TEST_F(ToolsProvider, TheLaunchersPartOfTheSnapshot)
{
  PlayerOptions o = identityOptions(dir.path());
  o.clipEditor = true;
  PlayerLauncher launcher(o, QSslCertificate(), nullptr);
  launcher.installToolsProvider();
  Session session;
  const Tools::Host host = session.toolsHost();

  Tools::Snapshot s = host.snapshot();
  EXPECT_EQ(s.hostName, "Den PC"); // no coach roster names the host
  EXPECT_EQ(s.mic, 0);        // no microphone
  EXPECT_FALSE(s.fill);
  EXPECT_FALSE(s.viewModes); // not probed
  EXPECT_EQ(s.qualityLine, "");       // no active session
  EXPECT_FALSE(s.clips);
  EXPECT_FALSE(s.editor); // the editor needs standard-input control too
  EXPECT_EQ(s.height, 0);
  EXPECT_EQ(s.fps, 0);
  EXPECT_EQ(s.bandwidthKbps, 0);

  // A name the session found stays.
  s = Tools::Snapshot();
  s.hostName = "Study";
  launcher.toolsSnapshot(s);
  EXPECT_EQ(s.hostName, "Study");

  o.controlStdin = true;
  PlayerLauncher editing(o, QSslCertificate(), nullptr);
  s = Tools::Snapshot();
  editing.toolsSnapshot(s);
  EXPECT_TRUE(s.editor);
}

// The microphone state byte from the sender's last report and the user's mute choice, which
// the microphone action flips; the action is handled with or without a microphone.
TEST_F(ToolsProvider, TheMicrophoneStateAndItsAction)
{
  {
    PlayerLauncher launcher(identityOptions(dir.path()), QSslCertificate(), nullptr);
    launcher.installToolsProvider();
    Session session;
    const Tools::Host host = session.toolsHost();
    host.perform(Tools::Action::Mic);
    EXPECT_FALSE(quitQueued());
    EXPECT_EQ(host.snapshot().mic, 0);
    // Any other action is the session's.
    host.perform(Tools::Action::Leave);
    EXPECT_TRUE(quitQueued());
    SDL_FlushEvent(SDL_QUIT);
  }

  PlayerLauncher launcher(identityOptions(dir.path(), true), QSslCertificate(), nullptr);
  launcher.installToolsProvider();
  Session session;
  const Tools::Host host = session.toolsHost();
  StdoutCapture capture;
  EXPECT_EQ(host.snapshot().mic, 0); // stopped, not muted
  host.perform(Tools::Action::Mic);
  EXPECT_EQ(host.snapshot().mic, 2); // stopped, muted
  struct Case {
    int reported;
    int shown;
  };
  for (const Case& c : {Case{PlayerMic::Live, 1}, Case{PlayerMic::Muted, 2}, Case{PlayerMic::Refused, 3},
                        Case{PlayerMic::Unavailable, 4}, Case{PlayerMic::Stopped, 2}}) {
    launcher.onMicStatus(c.reported, nullptr);
    EXPECT_EQ(host.snapshot().mic, c.shown) << c.reported;
  }
  host.perform(Tools::Action::Mic);
  EXPECT_EQ(host.snapshot().mic, 0);
  EXPECT_FALSE(quitQueued());
  capture.stop();
}

// The picker's frame rate and bit rate go live as caps (a repeated value changes nothing);
// its height waits for the next session, and without a running stream nothing restarts.
TEST_F(ToolsProvider, TheQualityPicker)
{
  PlayerLauncher launcher(identityOptions(dir.path()), QSslCertificate(), nullptr);
  launcher.installToolsProvider();
  Session session;
  const Tools::Host host = session.toolsHost();

  StdoutCapture capture;
  host.setQuality(0, 30, 0);
  host.setQuality(0, 30, 6000);
  host.setQuality(0, 30, 6000);
  host.setQuality(0, -1, 6000); // the host display's rate, unknown here: no cap
  host.setQuality(720, -1, 6000);
  host.setQuality(-1, -1, 0);
  const std::vector<QJsonObject> prefs = events(capture.stop(), "prefs");
  ASSERT_EQ(prefs.size(), 4u);
  const std::vector<std::pair<int, int>> caps = {{30, 0}, {30, 6000}, {0, 6000}, {0, 0}};
  for (size_t i = 0; i < prefs.size(); i++) {
    EXPECT_EQ(prefs[i].value(QStringLiteral("max_fps")).toInt(), caps[i].first) << i;
    EXPECT_EQ(prefs[i].value(QStringLiteral("max_bitrate_kbps")).toInt(), caps[i].second) << i;
    EXPECT_FALSE(prefs[i].value(QStringLiteral("applied")).toBool()) << i;
  }
  EXPECT_FALSE(quitQueued());

  const Tools::Snapshot s = host.snapshot();
  EXPECT_EQ(s.height, -1);
  EXPECT_EQ(s.fps, -1);
  EXPECT_EQ(s.bandwidthKbps, 0);

  // While a session is active the stream line shows the frame-rate cap in place of a rate not
  // yet known, and the bit rate in effect, in whole megabits, only when the user chose one.
  Session::s_ActiveSession = &session;
  StdoutCapture more;
  host.setQuality(-1, 24, 4500);
  const std::string capped = host.snapshot().qualityLine;
  const int kbps = launcher.effectiveBitrateKbps();
  host.setQuality(-1, 24, 0);
  const std::string automatic = host.snapshot().qualityLine;
  EXPECT_EQ(events(more.stop(), "prefs").size(), 3u);
  ASSERT_GT(kbps, 0);
  EXPECT_EQ(capped, "Now 0×0 · 24 fps · " + std::to_string(kbps / 1000) + " Mbps");
  EXPECT_EQ(automatic, "Now 0×0 · 24 fps · Auto bandwidth");
}

// The bar's first opening writes the marker, which then counts whatever it holds; one that
// cannot be written leaves the hint to show again at the next start.
TEST_F(ToolsProvider, TheFirstRunHintMarker)
{
  PlayerLauncher launcher(identityOptions(dir.path()), QSslCertificate(), nullptr);
  launcher.installToolsProvider();
  Session session;
  const Tools::Host host = session.toolsHost();
  const std::string marker = dir.file("tools-hint-seen");
  EXPECT_EQ(launcher.hintSeenPath().toStdString(), marker);

  // The bar asks at its start and shows the hint until it is first opened.
  Tools::Bar& bar = Tools::Bar::instance();
  bar.start(session.toolsHost(), Tools::Platform::Mac, 0);
  EXPECT_TRUE(bar.showHint);
  EXPECT_FALSE(host.hintSeen());
  bar.postAction(Tools::Action::Open);
  bar.applyPosted(0);
  EXPECT_FALSE(bar.showHint);
  EXPECT_EQ(tp_test::readFile(marker), "1\n");
  bar.stop();
  bar.start(session.toolsHost(), Tools::Platform::Mac, 0);
  EXPECT_FALSE(bar.showHint);
  bar.stop();

  EXPECT_TRUE(host.hintSeen());
  tp_test::writeFile(marker, "");
  EXPECT_TRUE(host.hintSeen());
  tp_test::writeFile(marker, "seen long ago, and then some");
  host.markHintSeen();
  EXPECT_EQ(tp_test::readFile(marker), "1\n");

  PlayerLauncher elsewhere(identityOptions(dir.file("missing/identity")), QSslCertificate(), nullptr);
  elsewhere.installToolsProvider();
  bar.start(session.toolsHost(), Tools::Platform::Mac, 0);
  bar.postAction(Tools::Action::Open);
  bar.applyPosted(0);
  bar.stop();
  bar.start(session.toolsHost(), Tools::Platform::Mac, 0);
  EXPECT_TRUE(bar.showHint);
  bar.stop();
}

} // namespace
