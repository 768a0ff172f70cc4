// The library against our engine on loopback. A small driver (engine_driver.h) does what the
// classic player's session does before a stream; then QbStartConnection runs the stages.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "connection_fixture.h"
#include "connection_state.h"
#include "control_internal.h"
#include "engine_driver.h"
#include "log_capture.h"
#include "protocol/qb_protocol.h"

namespace {

using namespace std::chrono;
using conn_test::recorder_t;

// The session's side before QbStartConnection.
struct driver_t : engine_test::driver_t {
  driver_t() : engine_test::driver_t{TF_ENGINE_PATH} {}
};

class engine_stream : public testing::Test {
protected:
  void SetUp() override {
    recorder_t::get().reset();
    test_log::clear();
  }
  void TearDown() override { QbStopConnection(); }
};

// Everything up to a running stream; shared by the two ways a stream ends.
void start_and_check(driver_t& d) {
  ASSERT_TRUE(d.launch());
  EXPECT_EQ(d.appVersion, "7.1.431.-1");
  EXPECT_EQ(d.sessionUrl.rfind("rtspenc://", 0), 0u) << d.sessionUrl;

  ASSERT_EQ(d.start(), 0) << test_log::text() << d.host.output();
  auto& process = *d.host.process();
  std::vector<std::string> expected;
  for (int stage = 1; stage <= 11; ++stage) {
    expected.push_back("starting " + std::to_string(stage));
    expected.push_back("complete " + std::to_string(stage));
  }
  expected.push_back("started");
  // The engine tells its display's HDR state as soon as video flows, whenever that is.
  auto events = recorder_t::get().events();
  std::erase_if(events, [](const std::string& e) { return e.rfind("hdr ", 0) == 0; });
  EXPECT_EQ(events, expected);
  EXPECT_EQ(EncryptionFeaturesEnabled & SS_ENC_CONTROL_V2, SS_ENC_CONTROL_V2);
  EXPECT_TRUE(process.wait_for_output("CLIENT CONNECTED", 30s)) << process.output();

  // The media pings are what the engine waits for before it sends.
  EXPECT_TRUE(process.wait_for_output("Start capturing Video", 30s)) << process.output();

  // The clock probes give an offset with a small uncertainty: half the best round trip of
  // the recent probes, which a busy machine may take a while to see.
  int64_t offset = 0;
  int32_t uncertainty = 0;
  const auto small = [&] {
    return QbGetTallowfenClockOffset(&offset, &uncertainty) && uncertainty < 50000;
  };
  for (int i = 0; i < 600 && !small(); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(QbGetTallowfenClockOffset(&offset, &uncertainty)) << test_log::text();
  EXPECT_LT(uncertainty, 50000);

  // The engine's budget plan arrives with the goal of the launch.
  TF_BUDGET budget{};
  for (int i = 0; i < 200 && !QbGetTallowfenBudget(&budget); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(QbGetTallowfenBudget(&budget)) << process.output();
  EXPECT_EQ(budget.goal, TF_GOAL_BALANCED);

  // View, visibility and preferences: taken by the engine (no unknown type, nothing
  // malformed, the window state logged, the goal followed in the next plan).
  EXPECT_EQ(QbSendTallowfenView(1, 0.25f, 0.25f, 0.5f, 0.5f), 0);
  EXPECT_EQ(QbSendTallowfenVisibility(false), 0);
  EXPECT_TRUE(process.wait_for_output("Kestrove Player window hidden: video paused", 10s))
      << process.output();
  EXPECT_EQ(QbSendTallowfenVisibility(true), 0);
  EXPECT_TRUE(process.wait_for_output("Kestrove Player window shown", 10s));
  QbSetTallowfenGoal(TF_GOAL_QUALITY);
  EXPECT_EQ(QbSendTallowfenPrefs(false, 30, 4000, 0), 0);
  bool followed = false;
  for (int i = 0; i < 100 && !followed; ++i) {
    std::this_thread::sleep_for(100ms);
    followed = QbGetTallowfenBudget(&budget) && budget.goal == TF_GOAL_QUALITY;
  }
  EXPECT_TRUE(followed) << process.output();
  const auto output = process.output();
  EXPECT_EQ(output.find("Ignoring malformed TALLOWFEN_VIEW message"), std::string::npos);
  EXPECT_EQ(output.find("type [Unknown]"), std::string::npos) << output;
  EXPECT_EQ(output.find("Failed to verify tag"), std::string::npos);

  // The control stream stays up on its pings.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 0) << test_log::text();
  uint32_t rtt = 0;
  EXPECT_TRUE(QbGetEstimatedRttInfo(&rtt, nullptr));
  EXPECT_EQ(d.host.process()->output().find("Ping Timeout"), std::string::npos);
}

void expect_teardown_in_order() {
  test_log::clear();
  QbStopConnection();
  const char* order[] = {"Stopping input stream...", "Stopping audio stream...",
                         "Stopping video stream...", "Stopping control stream...",
                         "Cleaning up input stream...", "Cleaning up video stream...",
                         "Cleaning up control stream...", "Cleaning up audio stream...",
                         "Cleaning up platform..."};
  std::string log = test_log::text();
  size_t at = 0;
  for (const char* step : order) {
    size_t found = log.find(step, at);
    EXPECT_NE(found, std::string::npos) << step << "\n" << log;
    if (found != std::string::npos) {
      at = found;
    }
  }
}

} // namespace

// The engine stops: it ends every stream with its termination notice, which the library
// reports once; video frames were seen, so the end is a graceful one.
TEST_F(engine_stream, stream_runs_until_the_engine_stops) {
  driver_t d;
  start_and_check(d);
  if (HasFatalFailure()) {
    return;
  }
  // The end counts as graceful only once a frame was seen, which a busy machine may delay.
  for (int i = 0; i < 600 && !ctl.sawFrame; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(ctl.sawFrame) << test_log::text() << d.host.output();
  d.host.process()->signal(SIGTERM);
  ASSERT_TRUE(recorder_t::get().wait_for("terminated", 30000ms)) << test_log::text() << d.host.output();
  EXPECT_TRUE(test_log::contains("Server notified termination reason: 0x80030023\n")) << test_log::text();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
  EXPECT_EQ(recorder_t::get().events().back(), "terminated 0") << d.host.output();
  expect_teardown_in_order();
}

// A /cancel ends the session: the engine drops the peer with one unrepeated disconnect; the
// library reports -1 once.
TEST_F(engine_stream, stream_ends_once_on_cancel) {
  driver_t d;
  start_and_check(d);
  if (HasFatalFailure()) {
    return;
  }
  const auto cancel = d.get("/cancel?uniqueid=0123456789ABCDEF");
  EXPECT_NE(cancel.find("<cancel>1</cancel>"), std::string::npos) << cancel;
  ASSERT_TRUE(recorder_t::get().wait_for("terminated", 30000ms)) << test_log::text() << d.host.output();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(recorder_t::get().count_prefix("terminated"), 1);
  EXPECT_EQ(recorder_t::get().events().back(), "terminated -1") << test_log::text();
  // The engine's unsequenced disconnect is 10 bytes, so it reaches the transport and ends the
  // stream as a disconnect event rather than through the interceptor's wait.
  RecordProperty("cancel_end", test_log::contains("Disconnect event timeout expired")
                                   ? "interceptor wait expired"
                                   : "disconnect event");
  expect_teardown_in_order();
}
