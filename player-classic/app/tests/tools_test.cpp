// The in-stream tools as this build has them: the quality plan's names, parsers and launch
// rule, the tools bar's own actions and its hand-offs to the host, the coach and host-cursor
// clients before the host has said anything, and the coach view's coalesced redraw event.

#include "coachclient.h"
#include "coachview.h"
#include "cursorclient.h"
#include "playerlauncher.h"
#include "qualityplan.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QualityPlan;

TEST(QualityPlanNames, NamesAndWireCodes)
{
  Goal goal = Goal::Quality;
  EXPECT_FALSE(parseGoal("Balanced", goal));
  EXPECT_EQ(goal, Goal::Quality);
  EXPECT_TRUE(parseGoal("balanced", goal));
  EXPECT_EQ(goal, Goal::Balanced);
  EXPECT_EQ(goalName(static_cast<Goal>(0)), nullptr);
  EXPECT_FALSE(goalFromWire(0, goal));
  EXPECT_FALSE(goalFromWire(4, goal));
  EXPECT_TRUE(goalFromWire(1, goal));
  EXPECT_EQ(goal, Goal::Performance);

  const std::vector<std::pair<QualityPlan::Path, const char*>> paths = {
      {QualityPlan::Path::Lan, "lan"},
      {QualityPlan::Path::Internet, "internet"},
      {QualityPlan::Path::Relay, "relay"},
      {QualityPlan::Path::Tcp, "tcp"}};
  for (const auto& [code, name] : paths) {
    QualityPlan::Path parsed = QualityPlan::Path::Internet;
    EXPECT_STREQ(pathName(code), name);
    EXPECT_TRUE(parsePath(name, parsed));
    EXPECT_EQ(parsed, code);
    EXPECT_TRUE(pathFromWire(static_cast<int>(code), parsed));
  }
  QualityPlan::Path path = QualityPlan::Path::Relay;
  EXPECT_FALSE(parsePath("LAN", path));
  EXPECT_FALSE(pathFromWire(4, path));
  EXPECT_EQ(path, QualityPlan::Path::Relay);

  const std::vector<std::pair<int, const char*>> limits = {
      {1, "pc_upload"}, {2, "connection"}, {3, "screen"},  {4, "ceiling"},       {5, "client_cap"},
      {6, "network"},   {7, "host"},       {8, "encoder"}, {9, "auto_internet"}, {128, "decoder"}};
  for (const auto& [code, name] : limits) {
    Limit limit = Limit::None;
    EXPECT_TRUE(limitFromWire(code, limit));
    EXPECT_STREQ(limitName(limit), name);
  }
  Limit limit = Limit::Host;
  EXPECT_FALSE(limitFromWire(0, limit));
  EXPECT_FALSE(limitFromWire(10, limit));
  EXPECT_EQ(limit, Limit::Host);

  EXPECT_EQ(aspectName(16.0 / 9.0), "16:9");
  EXPECT_EQ(aspectName(3440.0 / 1440.0), "21:9");
  EXPECT_EQ(aspectName(2.0), "2.00:1");
  EXPECT_EQ(aspectName(0.0), "");
  OverlayView view;
  view.name = "Fit";
  view.sourceAspect = 32.0 / 9.0;
  view.screenAspect = 16.0 / 9.0;
  EXPECT_EQ(aspectReason(view), "Fit · 32:9 source on 16:9 screen");
  view.sourceAspect = 16.1 / 9.0;
  EXPECT_EQ(aspectReason(view), "");
}

TEST(QualityPlanPlan, KeepsTheWantedPictureUnderTheCapsWithTheRemoteLaunchRule)
{
  Inputs in;
  in.autoSizeLines = 1080;
  in.baseAspect = 16.0 / 9.0;
  in.screenRefreshRate = 60;
  Plan p = plan(in);
  EXPECT_EQ(p.chosenLines, 1080);
  EXPECT_EQ(p.chosenFps, 60);
  EXPECT_EQ(p.chosenKbps, 20000); // the default bitrate of 1920 × 1080 at 60
  EXPECT_EQ(p.launchKbps, 20000);
  EXPECT_TRUE(p.viable);

  // Requested lines and frame rate within the host's, the decoder's and the user's limits.
  in.requestedLines = 2160;
  in.requestedFps = 120;
  in.hostDisplayLines = 1440;
  in.decoderFpsLimit = 90;
  p = plan(in);
  EXPECT_EQ(p.chosenLines, 1440);
  EXPECT_EQ(p.chosenFps, 90);
  EXPECT_EQ(p.chosenKbps, defaultBitrateKbps(2560, 1440, 90, false));
  in.bitrateCapKbps = 8000;
  in.dataSaverLines = 1080;
  in.fpsCap = 30;
  p = plan(in);
  EXPECT_EQ(p.chosenLines, 1080);
  EXPECT_EQ(p.chosenFps, 30);
  EXPECT_EQ(p.chosenKbps, 8000);

  // A remote host without auto-tuning or a bitrate of the user's starts at 20000 kbit/s.
  Inputs remote;
  remote.remoteHost = true;
  remote.requestedLines = 2160;
  remote.requestedFps = 60;
  remote.baseAspect = 16.0 / 9.0;
  p = plan(remote);
  EXPECT_EQ(p.chosenKbps, 80000);
  EXPECT_EQ(p.launchKbps, k_RemoteLaunchKbps);
  remote.autoTuning = true;
  EXPECT_EQ(plan(remote).launchKbps, 80000);
  remote.autoTuning = false;
  remote.userBitrateCap = true;
  EXPECT_EQ(plan(remote).launchKbps, 80000);
  remote.remoteHost = false;
  remote.userBitrateCap = false;
  EXPECT_EQ(plan(remote).launchKbps, 80000);

  // The host's budget caps the bitrate only when it is known.
  Inputs budget = in;
  budget.bitrateCapKbps = 0;
  budget.hostBudget.maxKbps = 3000;
  EXPECT_GT(plan(budget).chosenKbps, 3000);
  budget.hostBudget.valid = true;
  EXPECT_EQ(plan(budget).chosenKbps, 3000);
}

TEST(QualityPlanView, AutoFillAndLanAddresses)
{
  EXPECT_TRUE(autoFill(32.0 / 9.0, 16.0 / 9.0));
  EXPECT_FALSE(autoFill(21.0 / 9.0, 16.0 / 9.0));
  EXPECT_FALSE(autoFill(0.0, 1.0));
  EXPECT_FALSE(autoFill(2.0, 0.0));

  for (const char* lan : {"127.0.0.1", "10.1.2.3", "172.16.0.9", "172.31.255.1", "192.168.1.20", "169.254.3.4", "::1",
                          "fe80::1%eth0", "fd12::5", "::ffff:192.168.0.1", "den.local", "localhost"}) {
    EXPECT_TRUE(lanAddress(lan)) << lan;
  }
  for (const char* remote : {"172.32.0.1", "203.0.113.4", "100.64.0.1", "2001:db8::1", "example.com", "", "den.local.x"}) {
    EXPECT_FALSE(lanAddress(remote)) << remote;
  }
}

TEST(CoachAndCursor, BeforeTheHostSpeaksNothingIsAvailableOrDrawn)
{
  Coach::Client* coach = Coach::Client::instance();
  coach->start(true, Coach::Sender(), 0);
  coach->setTool(Coach::Tool::Draw, 0);
  EXPECT_EQ(coach->tool(), Coach::Tool::Off);
  EXPECT_FALSE(coach->ownsMouse());
  EXPECT_FALSE(coach->mouseDown(1, 1, Coach::RectF{0, 0, 100, 100}, 1920, 1080, 0, 0));
  EXPECT_FALSE(coach->status().available);
  coach->stop();
  EXPECT_EQ(Coach::toolFromName("draw"), Coach::Tool::Draw);
  EXPECT_FALSE(Coach::toolFromName("Draw").has_value());
  EXPECT_STREQ(Coach::toolName(Coach::Tool::Point), "point");

  CursorClient::Client* cursor = CursorClient::Client::instance();
  cursor->start(true, nullptr);
  const uint8_t message[8] = {1};
  EXPECT_FALSE(cursor->receive(0x5640, message, sizeof(message), 0));
  EXPECT_FALSE(cursor->presentation().hasImage);
  EXPECT_EQ(cursor->warp(0, 10, 1920, 1080, 960, 540).kind, 0);
  cursor->stop();

  CursorClient::Shape shape;
  shape.width = 32;
  shape.height = 16;
  shape.hotX = 31;
  shape.hotY = 8;
  shape.rgba.assign(32 * 16 * 4, 0x7F);
  CursorClient::ScaledShape scaled = CursorClient::scaledShape(shape, 0.0, 2.0, 2.0);
  EXPECT_EQ(scaled.width, 128);
  EXPECT_EQ(scaled.height, 64);
  EXPECT_EQ(scaled.hotX, 124);
  EXPECT_EQ(scaled.rgba.size(), 128u * 64 * 4);
  scaled = CursorClient::scaledShape(shape, 1.0, 20.0, 1.0);
  EXPECT_EQ(scaled.width, 256);
  EXPECT_EQ(scaled.height, 128);
  EXPECT_LE(scaled.hotX, 255);
  scaled = CursorClient::scaledShape(shape, 1.0, 0.001, 1.0);
  EXPECT_EQ(scaled.width, 1);
  EXPECT_EQ(scaled.height, 1);
}

TEST(CoachViewEvents, RedrawRequestsAreCoalescedIntoOneUserEvent107)
{
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  {
    CoachView view(nullptr, 1920, 1080, nullptr);
    for (int i = 0; i < 5; i++) {
      CoachView::requestUpdate();
    }
    SDL_Event events[8];
    SDL_PumpEvents();
    ASSERT_EQ(SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
    EXPECT_EQ(events[0].user.code, 107);
    // After the redraw a new request posts again.
    view.update();
    CoachView::requestUpdate();
    EXPECT_EQ(SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_USEREVENT, SDL_USEREVENT), 1);
  }

  // No frame time, or no clock: nothing is known of the frame on screen.
  CoachView::noteDecodedFrame(0);
  EXPECT_EQ(CoachView::shownFrameHostUs(), 0u);
  CoachView::noteDecodedFrame(123456);
  EXPECT_EQ(CoachView::shownFrameHostUs(), 0u);
  SDL_Quit();
}

TEST(LauncherProbe, TheEnginesExtraElements)
{
  auto read = [](const QString& elements) {
    PlayerLauncher::ProbeResult result;
    PlayerLauncher::readHostExtensions(QStringLiteral("<root status_code=\"200\">") + elements + "</root>", result);
    return result;
  };
  PlayerLauncher::ProbeResult r = read(QStringLiteral("<TallowfenCaps>7c9</TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsKnown);
  EXPECT_EQ(r.tfCapsBits, 0x7C9u);
  r = read(QStringLiteral("<TallowfenCaps></TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsUnknown);
  r = read(QString());
  EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsNone);
  for (const char* bad : {"123456789", "7g9", "0x40", " 40"}) {
    r = read(QStringLiteral("<TallowfenCaps>%1</TallowfenCaps>").arg(QLatin1String(bad)));
    EXPECT_EQ(r.tfCapsState, PlayerLauncher::TfCapsUnknown) << bad;
    EXPECT_EQ(r.tfCapsBits, 0u) << bad;
  }
  r = read(QStringLiteral("<TallowfenCaps>FFFFFFFF</TallowfenCaps>"));
  EXPECT_EQ(r.tfCapsBits, 0xFFFFFFFFu);

  const QString budget = QStringLiteral("<TallowfenBudgetPath>relay</TallowfenBudgetPath>"
                                        "<TallowfenBudgetMaxKbps>9000</TallowfenBudgetMaxKbps>"
                                        "<TallowfenBudgetUploadKbps>-4</TallowfenBudgetUploadKbps>"
                                        "<TallowfenBudgetReservedKbps>99999999999</TallowfenBudgetReservedKbps>");
  r = read(QStringLiteral("<TallowfenCaps>1</TallowfenCaps>") + budget);
  EXPECT_FALSE(r.hostBudget.valid); // budget elements without the budget capability
  r = read(QStringLiteral("<TallowfenCaps>40</TallowfenCaps>") + budget);
  EXPECT_TRUE(r.hostBudget.valid);
  EXPECT_EQ(r.hostBudget.path, QualityPlan::Path::Relay);
  EXPECT_EQ(r.hostBudget.maxKbps, 9000);
  EXPECT_EQ(r.hostBudget.uploadKbps, 0);
  EXPECT_EQ(r.hostBudget.reservedKbps, 0);
  r = read(QStringLiteral("<TallowfenCaps>40</TallowfenCaps><TallowfenBudgetPath>moon</TallowfenBudgetPath>"));
  EXPECT_FALSE(r.hostBudget.valid);

  r = read(QStringLiteral("<TallowfenGoal>quality</TallowfenGoal>"));
  EXPECT_TRUE(r.hostGoal.known);
  EXPECT_EQ(r.hostGoal.goal, Goal::Quality);
  r = read(QStringLiteral("<TallowfenGoal>Quality</TallowfenGoal>"));
  EXPECT_FALSE(r.hostGoal.known);
  EXPECT_EQ(r.hostGoal.goal, Goal::Balanced);

  r = read(QStringLiteral("<TallowfenDisplayWidth>2560</TallowfenDisplayWidth><TallowfenDisplayHeight>0"
                          "</TallowfenDisplayHeight><TallowfenDisplayFps>120</TallowfenDisplayFps>"));
  EXPECT_FALSE(r.hostDisplaySize.isValid());
  EXPECT_EQ(r.hostDisplayFps, 120);
  r = read(QStringLiteral("<TallowfenDisplayWidth>2560</TallowfenDisplayWidth><TallowfenDisplayHeight>1440"
                          "</TallowfenDisplayHeight>"));
  EXPECT_EQ(r.hostDisplaySize, QSize(2560, 1440));
}
