// The session's pieces that need no host: the termination texts by code, the format list's
// edits against a host's codec modes, the launcher's end texts, and the adaptive-trigger
// report that crosses to the main thread.

#include "playerlauncher.h"
#include "streaming/session.h"

#include <protocol/qb_protocol.h>

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SessionTermination, EachCodeGetsItsTextAndOnlyAGracefulEndNone)
{
  const unsigned int flags = QbGetPortFlagsFromTerminationErrorCode(ML_ERROR_NO_VIDEO_TRAFFIC);
  char ports[128];
  QbStringifyPortFlags(flags, ", ", ports, sizeof(ports));

  struct Case {
    int code;
    unsigned int flags;
    QString text;
  };
  const Case cases[] = {
      {0, 0, QString()},
      {-100, flags,
       QStringLiteral("No video received from host.\n\nCheck your firewall and port forwarding rules for port(s): ") +
           QString::fromUtf8(ports)},
      {-100, 0, QStringLiteral("No video received from host.\n\nCheck your firewall and port forwarding rules for port(s): ")},
      {-101, 0,
       QStringLiteral("Your network connection isn't performing well. Reduce your video bitrate setting or try a "
                      "faster connection.")},
      {-102, 0,
       QStringLiteral("Something went wrong on your host PC when starting the stream.\n\nMake sure you don't have any "
                      "DRM-protected content open on your host PC. You can also try restarting your host PC.")},
      {-103, 0,
       QStringLiteral("Something went wrong on your host PC when starting the stream.\n\nMake sure you don't have any "
                      "DRM-protected content open on your host PC. You can also try restarting your host PC.")},
      {-104, 0,
       QStringLiteral("The host PC reported a fatal video encoding error.\n\nTry disabling HDR mode, changing the "
                      "streaming resolution, or changing your host PC's display resolution.")},
      {-105, 0, QStringLiteral("The host stopped answering.")},
      {-1, 0, QStringLiteral("Connection terminated\n\nError code: -1")},
      {1000, 0, QStringLiteral("Connection terminated\n\nError code: 1000")},
      {-1000, 0, QStringLiteral("Connection terminated\n\nError code: -1000")},
      {1001, 0, QStringLiteral("Connection terminated\n\nError code: 000003e9")},
      {104, 0, QStringLiteral("Connection terminated\n\nError code: 104")},
      {0x7FFFFFFF, 0, QStringLiteral("Connection terminated\n\nError code: 7fffffff")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Session::terminationText(c.code, c.flags), c.text) << c.code;
  }
  EXPECT_NE(std::strlen(ports), 0u);
}

TEST(SessionFormats, RemoveAndDemoteKeepOrderAndTheHostMaskMapsModes)
{
  const QList<int> all = {0x8000, 0x2000, 0x0800, 0x0200, 0x4000, 0x1000, 0x0400, 0x0100, 0x0004, 0x0001};

  QList<int> list = all;
  Session::removeFormats(list, VIDEO_FORMAT_MASK_10BIT | VIDEO_FORMAT_MASK_YUV444);
  EXPECT_EQ(list, (QList<int>{0x1000, 0x0100, 0x0001}));
  Session::demoteFormats(list, VIDEO_FORMAT_MASK_AV1);
  EXPECT_EQ(list, (QList<int>{0x0100, 0x0001, 0x1000}));
  Session::demoteFormats(list, VIDEO_FORMAT_MASK_H265);
  EXPECT_EQ(list, (QList<int>{0x0001, 0x1000, 0x0100}));

  list = all;
  Session::removeFormats(list, ~(VIDEO_FORMAT_MASK_AV1 | VIDEO_FORMAT_MASK_H265));
  Session::removeFormats(list, VIDEO_FORMAT_MASK_YUV444);
  Session::demoteFormats(list, ~VIDEO_FORMAT_MASK_10BIT);
  EXPECT_EQ(list, (QList<int>{0x2000, 0x0200, 0x1000, 0x0100}));

  // H.264, HEVC Main and Main10, AV1 Main8: each mode bit gives its format bit, and only
  // formats of the list count.
  const int modes = 0x000001 | 0x000100 | 0x000200 | 0x010000;
  EXPECT_EQ(Session::hostFormatMask(all, modes), 0x0001 | 0x0100 | 0x0200 | 0x1000);
  EXPECT_EQ(Session::hostFormatMask(QList<int>{0x0001, 0x2000}, modes), 0x0001);
  EXPECT_EQ(Session::hostFormatMask(all, 0x7C0000), 0x0004 | 0x0400 | 0x0800 | 0x4000 | 0x8000);
  EXPECT_EQ(Session::hostFormatMask(QList<int>{}, modes), 0);
}

TEST(LauncherEndTexts, StageFailuresCarryThePortHintOnlyWithPortsAndLaunchErrorsAreOneLine)
{
  EXPECT_EQ(PlayerLauncher::stageFailureText(QStringLiteral("RTSP handshake"), -1, QString()),
            QStringLiteral("Starting RTSP handshake failed: error -1"));
  EXPECT_EQ(PlayerLauncher::stageFailureText(QStringLiteral("video stream establishment"), 110,
                                             QStringLiteral("UDP 47998, TCP 48010")),
            QStringLiteral("Starting video stream establishment failed: error 110 (check firewall/port forwarding for "
                           "UDP 47998, TCP 48010)"));
  EXPECT_EQ(PlayerLauncher::launchErrorText(QStringLiteral("  Connection terminated\n\nError code: 7 \t")),
            QStringLiteral("Connection terminated Error code: 7"));
}

// The adaptive-trigger report is allocated on the library's thread; whoever ends up with it
// frees it, also when it never reaches the event loop.
class AdaptiveTriggerReport : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // One event through the queue first, so the queue has a spare entry and counts only the
    // report's own allocation.
    SDL_Event warm{};
    warm.type = SDL_USEREVENT;
    warm.user.code = 9999;
    SDL_PushEvent(&warm);
    Session::discardPendingUserEvents();
  }
  void TearDown() override
  {
    SDL_SetEventFilter(nullptr, nullptr);
    Session::discardPendingUserEvents();
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }

  static void send()
  {
    uint8_t left[10];
    uint8_t right[10];
    for (int i = 0; i < 10; i++) {
      left[i] = static_cast<uint8_t>(0x10 + i);
      right[i] = static_cast<uint8_t>(0x20 + i);
    }
    Session::clSetAdaptiveTriggers(3, 0xFF, 0x21, 0x26, left, right);
  }
};

TEST_F(AdaptiveTriggerReport, CarriesTheDualSenseLayoutToTheMainThread)
{
  send();
  SDL_Event event;
  ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
  EXPECT_EQ(event.user.code, Session::kAdaptiveTriggers);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(event.user.data1), 3u);
  const auto* report = static_cast<const uint8_t*>(event.user.data2);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report[0], 0x0C);
  EXPECT_EQ(report[10], 0x26);
  EXPECT_EQ(report[11], 0x20);
  EXPECT_EQ(report[20], 0x29);
  EXPECT_EQ(report[21], 0x21);
  EXPECT_EQ(report[22], 0x10);
  EXPECT_EQ(report[31], 0x19);
  for (int i = 1; i < 10; i++) {
    EXPECT_EQ(report[i], 0) << i;
  }
  for (int i = 32; i < Session::k_DualSenseReportSize; i++) {
    EXPECT_EQ(report[i], 0) << i;
  }
  Session::freeUserEventData(event);
}

TEST_F(AdaptiveTriggerReport, IsFreedWhenTheLoopEndsBeforeHandlingIt)
{
  const int before = SDL_GetNumAllocations();
  send();
  EXPECT_EQ(SDL_GetNumAllocations(), before + 1);
  Session::discardPendingUserEvents();
  EXPECT_EQ(SDL_GetNumAllocations(), before);
}

TEST_F(AdaptiveTriggerReport, IsFreedWhenItCannotBePosted)
{
  // A filter that refuses every event: the push fails.
  SDL_SetEventFilter([](void*, SDL_Event*) { return 0; }, nullptr);
  const int before = SDL_GetNumAllocations();
  send();
  EXPECT_EQ(SDL_GetNumAllocations(), before);

  // With the event system down the push fails too.
  SDL_SetEventFilter(nullptr, nullptr);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  const int down = SDL_GetNumAllocations();
  send();
  EXPECT_EQ(SDL_GetNumAllocations(), down);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
}

// The tool bar's host: the session's own answers, and the launcher's provider taking its share
// when installed.
class ToolsHost : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    Session::setToolsProvider({});
    Session::s_Volume = 1.0f;
  }
  void TearDown() override
  {
    Session::setToolsProvider({});
    Session::s_Volume = 1.0f;
    SDL_FlushEvent(SDL_QUIT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  static bool quitQueued()
  {
    SDL_PumpEvents();
    return SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) == 1;
  }
};

TEST_F(ToolsHost, WithoutAProviderTheSessionAnswersAndLeavesThroughTheEventLoop)
{
  Session session;
  const Tools::Host host = session.toolsHost();

  Tools::Snapshot snapshot = host.snapshot();
  EXPECT_FALSE(snapshot.viewModes);
  EXPECT_FALSE(snapshot.editor);
  EXPECT_FALSE(snapshot.fullScreen);
  EXPECT_FALSE(snapshot.capture);
  EXPECT_FALSE(snapshot.stats);
  EXPECT_DOUBLE_EQ(snapshot.volume, 1.0);
  session.getOverlayManager().setOverlayState(Overlay::OverlayStats, true);
  EXPECT_TRUE(host.snapshot().stats);

  // The volume is clamped, played at and kept for the next stream window.
  struct Case {
    double asked;
    float kept;
  };
  for (const Case& c : {Case{0.25, 0.25f}, Case{1.5, 1.0f}, Case{-0.5, 0.0f}}) {
    host.setVolume(c.asked);
    EXPECT_FLOAT_EQ(session.volume(), c.kept) << c.asked;
    EXPECT_FLOAT_EQ(Session::s_Volume.load(), c.kept) << c.asked;
    EXPECT_DOUBLE_EQ(host.snapshot().volume, c.kept) << c.asked;
  }

  // No provider: no clip, the hint counts as seen, the rest does nothing.
  EXPECT_FALSE(host.requestClip());
  EXPECT_TRUE(host.hintSeen());
  host.setQuality(1, 2, 3);
  host.cancelClip();
  host.saveClip();
  host.editClip();
  host.markHintSeen();
  host.setControls(false, true);

  host.perform(Tools::Action::FullScreen);
  EXPECT_FALSE(quitQueued());
  host.perform(Tools::Action::Leave);
  EXPECT_TRUE(quitQueued());
  SDL_FlushEvent(SDL_QUIT);
  host.perform(Tools::Action::LeaveAndQuit);
  EXPECT_TRUE(quitQueued());
}

TEST_F(ToolsHost, TheProviderCompletesTheSnapshotAndTakesItsActions)
{
  std::vector<std::string> calls;
  Session::ToolsProvider provider;
  provider.completeSnapshot = [&](Tools::Snapshot& s) {
    EXPECT_FALSE(s.viewModes);
    s.qualityLine = "720p";
  };
  provider.performAction = [&](Tools::Action a) {
    calls.push_back("perform " + std::to_string(static_cast<int>(a)));
    return a == Tools::Action::Leave;
  };
  provider.setQuality = [&](int a, int b, int c) {
    calls.push_back("quality " + std::to_string(a) + std::to_string(b) + std::to_string(c));
  };
  provider.requestClip = [&] {
    calls.push_back("request");
    return true;
  };
  provider.cancelClip = [&] { calls.push_back("cancel"); };
  provider.saveClip = [&] { calls.push_back("save"); };
  provider.editClip = [&] { calls.push_back("edit"); };
  provider.setControls = [&](bool pads, bool keys) {
    calls.push_back(std::string("inputs ") + (pads ? "1" : "0") + (keys ? "1" : "0"));
  };
  provider.hintSeen = [&] { return false; };
  provider.markHintSeen = [&] { calls.push_back("seen"); };
  Session::setToolsProvider(provider);

  Session session;
  const Tools::Host host = session.toolsHost();
  EXPECT_EQ(host.snapshot().qualityLine, "720p");
  EXPECT_TRUE(host.requestClip());
  EXPECT_FALSE(host.hintSeen());
  host.setQuality(4, 5, 6);
  host.cancelClip();
  host.saveClip();
  host.editClip();
  host.setControls(true, false);
  host.markHintSeen();
  // Handled by the provider: the stream goes on.
  host.perform(Tools::Action::Leave);
  EXPECT_FALSE(quitQueued());
  // Not handled: the session leaves.
  host.perform(Tools::Action::LeaveAndQuit);
  EXPECT_TRUE(quitQueued());
  EXPECT_EQ(calls, (std::vector<std::string>{"request", "quality 456", "cancel", "save", "edit", "inputs 10", "seen",
                                             "perform 16", "perform 24"}));
}

} // namespace
