// A remote viewer's path probe against the page's end of its data channels (a bare webrtcbin on
// loopback, answered by our own peer connection as a viewer's is), with the test answering the
// step ends as the page does: the steps and their packets, clean and congested verdicts reaching
// the upload budget, a page that never answers, and a stop in the middle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_probe.h"
#include "config/config.h"
#include "host_end.h"
#include "page_peer.h"
#include "testing/log_capture.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_media/viewer_probe.h"

namespace viewer_probe_test {
namespace {

using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using viewer_test::page_peer_t;
namespace probe = stream_budget::probe;

constexpr auto reliable = "input-reliable";
constexpr auto fast = "input-fast";

std::uint32_t le32(const bytes_t& b, std::size_t at) {
  return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 |
         std::uint32_t(b.at(at + 2)) << 16 | std::uint32_t(b.at(at + 3)) << 24;
}
std::uint16_t le16(const bytes_t& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
void put_le(bytes_t& b, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) {
    b.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// What the page reports of a step, before the test's shaping.
struct heard_step_t {
  std::uint8_t probe = 0;
  std::uint8_t step = 0;
  std::uint16_t count = 0; // from the step end
  std::vector<bytes_t> packets;
};

// Answers each step end on the reliable channel as the page does, from the step's packets that
// arrived on the fast channel; the arrival span comes from the packets' send times, as on a path
// that carries everything at once. `shape` may change the report first; a silent page never
// answers.
class page_answer_t {
public:
  using shape_t = std::function<void(probe::report_t&)>;

  page_answer_t(page_peer_t& page, shape_t shape, bool silent)
      : page_{page}, shape_{std::move(shape)}, silent_{silent},
        seen_{page.wait_messages(reliable, 0, 0ms).size()},
        thread_{[this](const std::stop_token& stop) { run(stop); }} {}

  std::vector<heard_step_t> steps() {
    std::lock_guard lg{mutex_};
    return steps_;
  }

private:
  void run(const std::stop_token& stop) {
    // Step ends of earlier probes on the same page were answered already.
    std::size_t seen = seen_;
    while (!stop.stop_requested()) {
      const auto ends = page_.wait_messages(reliable, seen + 1, 20ms);
      for (; seen < ends.size(); ++seen) {
        const auto& end = ends[seen];
        if (end.size() != probe::step_end_size || end[0] != probe::step_end_type) {
          continue;
        }
        answer(heard_of(end));
      }
    }
  }

  // The step's packets, once all of them came or a moment passed.
  heard_step_t heard_of(const bytes_t& end) {
    heard_step_t heard{end[1], end[2], le16(end, 4), {}};
    const auto deadline = std::chrono::steady_clock::now() + 200ms;
    for (;;) {
      heard.packets.clear();
      for (auto& p : page_.wait_messages(fast, 0, 0ms)) {
        if (p.size() >= 16 && p[0] == probe::packet_type && p[1] == heard.probe &&
            p[2] == heard.step) {
          heard.packets.push_back(std::move(p));
        }
      }
      if (heard.packets.size() >= heard.count || std::chrono::steady_clock::now() > deadline) {
        return heard;
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  void answer(heard_step_t heard) {
    probe::report_t report;
    report.probe = heard.probe;
    report.step = heard.step;
    report.received = static_cast<std::uint16_t>(heard.packets.size());
    for (const auto& p : heard.packets) {
      report.bytes += static_cast<std::uint32_t>(p.size());
    }
    if (heard.packets.size() >= 2) {
      report.span_us = le32(heard.packets.back(), 8) - le32(heard.packets.front(), 8);
    }
    if (shape_) {
      shape_(report);
    }
    {
      std::lock_guard lg{mutex_};
      steps_.push_back(std::move(heard));
    }
    if (silent_) {
      return;
    }
    bytes_t out(probe::report_size, 0);
    out[0] = probe::report_type;
    out[1] = report.probe;
    out[2] = report.step;
    put_le(out, 4, report.received, 2);
    put_le(out, 8, report.span_us, 4);
    put_le(out, 12, report.bytes, 4);
    put_le(out, 16, static_cast<std::uint32_t>(report.delay_rise_us), 4);
    page_.send(reliable, out);
  }

  page_peer_t& page_;
  shape_t shape_;
  bool silent_;
  std::size_t seen_;
  std::mutex mutex_;
  std::vector<heard_step_t> steps_;
  std::jthread thread_; // last: stopped and joined before the rest goes
};

class viewer_probe : public testing::Test {
protected:
  void SetUp() override {
    saved_stream_ = config::stream;
    // The budget learns from probes only while it holds remote streams to the upload.
    auto limits = stream_budget::config_settings();
    limits.remote_limit = true;
    stream_budget::host().set_settings(limits, stream_budget::unix_now());
    stream_budget::host().forget(stream_budget::unix_now());

    viewer_rtc::warm_up();
    page_ = std::make_unique<page_peer_t>();
    const auto offer = page_->offer(10s);
    ASSERT_TRUE(offer);
    viewer_rtc::settings_t settings;
    settings.bind_address = "127.0.0.1";
    auto made = viewer_rtc::peer_connection_t::create(*offer, settings, host_.callbacks());
    ASSERT_TRUE(made.pc) << made.error;
    pc_ = std::move(made.pc);
    ASSERT_NO_FATAL_FAILURE(host_.open(*page_, *pc_, 2));
    viewer = std::make_shared<webrtc_viewer::viewer_t>();
    viewer->guest.id = "0123456789abcdef0123456789abcdef";
    viewer->guest.address = "203.0.113.5";
    viewer->media.pc = pc_;
    viewer->media.budget_key = "browser:" + viewer->guest.id;
    {
      std::lock_guard lg{viewer->input.lock};
      viewer->input.channels = {host_channel(fast), host_channel(reliable)};
    }
    {
      std::lock_guard lg{mutex_};
      viewer_ = viewer;
    }
    // A remote stream of the budget, the only one.
    stream_budget::session_facts_t facts;
    facts.id = viewer->media.budget_key;
    facts.name = "probe guest";
    facts.path = stream_budget::path_e::internet;
    facts.height = 1080;
    facts.fps = 60;
    facts.overhead_factor = 1.08;
    stream_budget::host().update(facts, std::chrono::steady_clock::now(),
                                 stream_budget::unix_now());
  }

  void TearDown() override {
    answer_.reset();
    if (viewer) {
      webrtc_viewer::stop_probe(viewer->media);
      stream_budget::host().remove(viewer->media.budget_key, stream_budget::unix_now());
    }
    if (pc_) {
      pc_->close();
    }
    config::stream = saved_stream_;
    stream_budget::host().set_settings(stream_budget::config_settings(), stream_budget::unix_now());
    stream_budget::host().forget(stream_budget::unix_now());
    webrtc_viewer::probe_running().store(false);
  }

  std::shared_ptr<viewer_rtc::data_channel_t> host_channel(const std::string& label) {
    return host_.channel(label);
  }

  // The page's reports reach the probe as the input handler hands them over.
  void hand_report(std::span<const std::uint8_t> bytes) {
    std::shared_ptr<webrtc_viewer::viewer_t> viewer;
    {
      std::lock_guard lg{mutex_};
      viewer = viewer_.lock();
    }
    const auto report = viewer ? probe::parse_report(bytes) : std::nullopt;
    if (!report) {
      return;
    }
    auto& mailbox = *viewer->media.probe_mailbox;
    {
      std::lock_guard mlg{mailbox.mutex};
      mailbox.report = *report;
      mailbox.has_report = true;
    }
    mailbox.cv.notify_all();
  }

  void page_answers(page_answer_t::shape_t shape = {}, bool silent = false) {
    answer_ = std::make_unique<page_answer_t>(*page_, std::move(shape), silent);
  }

  // The probe as the decision starts it: with the running flag taken.
  void run(int goal, int start, int rtt, std::stop_token stop = {}) {
    webrtc_viewer::probe_running().store(true);
    webrtc_viewer::run_probe(viewer, host_channel(fast), host_channel(reliable), goal,
                                       start, rtt, std::move(stop));
  }

  // The rates the packets of each step carried, and every packet and step end in order.
  static std::vector<int> step_rates_heard(const std::vector<heard_step_t>& steps) {
    std::vector<int> rates;
    for (const auto& step : steps) {
      EXPECT_FALSE(step.packets.empty());
      rates.push_back(step.packets.empty() ? 0 : static_cast<int>(le32(step.packets[0], 12)));
    }
    return rates;
  }

  void expect_probe_released() {
    EXPECT_FALSE(webrtc_viewer::probe_running().load());
    EXPECT_FALSE(stream_budget::host().probe_state().probing);
  }

  std::shared_ptr<webrtc_viewer::viewer_t> viewer;
  std::unique_ptr<page_answer_t> answer_;

private:
  config::stream_t saved_stream_;
  std::unique_ptr<page_peer_t> page_;
  std::mutex mutex_;
  std::weak_ptr<webrtc_viewer::viewer_t> viewer_; // under mutex_
  // Before the connection whose callbacks reach it.
  viewer_test::host_end_t host_{[this](std::span<const std::uint8_t> bytes) { hand_report(bytes); }};
  std::shared_ptr<viewer_rtc::peer_connection_t> pc_;
};

TEST_F(viewer_probe, StepsClimbFromTheStartToTheGoalAndACleanProbeTeachesTheBudget) {
  page_answers();
  test::log_capture_t logs;
  ASSERT_FALSE(stream_budget::host().capacity_kbps(stream_budget::unix_now()));
  run(8000, 1000, 20);

  const auto steps = answer_->steps();
  EXPECT_EQ(step_rates_heard(steps), (std::vector<int>{1000, 1600, 2560, 4096, 6554, 8000}));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i);
    const int count = probe::packets_in_step(le32(step.packets.at(0), 12));
    EXPECT_EQ(step.step, i);
    EXPECT_EQ(step.probe, steps[0].probe);
    EXPECT_EQ(step.count, count);
    ASSERT_EQ(static_cast<int>(step.packets.size()), count);
    for (int j = 0; j < count; ++j) {
      const auto& packet = step.packets[j];
      EXPECT_EQ(packet.size(), probe::packet_size);
      EXPECT_EQ(le16(packet, 4), j);
      EXPECT_EQ(le16(packet, 6), count);
    }
    // Paced over the step's 250 ms, not sent in one go.
    const auto span = le32(step.packets.back(), 8) - le32(step.packets.front(), 8);
    EXPECT_GE(span, 200000u);
    EXPECT_LT(span, 500000u);
  }
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [203.0.113.5]: path probe clean up to "
                                            "8000 kbps"),
            1);
  EXPECT_EQ(logs.count("congested"), 0);
  // What the upload carried at the last step: its filler on the wire and the stream beside it.
  const auto memory = stream_budget::host().memory();
  ASSERT_TRUE(memory.lower_kbps);
  EXPECT_EQ(memory.lower_source, stream_budget::source_e::probe);
  // At most all of the step's rate; the page's span may stretch a little on a busy machine.
  EXPECT_LE(*memory.lower_kbps, probe::carried_kbps(8000, 8000, 1000));
  EXPECT_GE(*memory.lower_kbps, probe::carried_kbps(8000, 6800, 1000));
  expect_probe_released();
}

TEST_F(viewer_probe, ACongestedStepEndsTheProbeAndLowersTheBudget) {
  struct case_t {
    const char* what;
    page_answer_t::shape_t shape;
    std::vector<int> rates;
    std::string line;
  };
  const case_t cases[] = {
      {"a fifth of the third step lost",
       [](probe::report_t& r) {
         if (r.step == 2) {
           r.bytes = r.bytes / r.received * (r.received * 4 / 5);
           r.received = static_cast<std::uint16_t>(r.received * 4 / 5);
         }
       },
       {1000, 1600, 2560},
       "path probe congested at 2560 kbps (delivered "},
      {"the delay rising on the first step",
       [](probe::report_t& r) { r.delay_rise_us = 20999; },
       {1000},
       "path probe congested at 1000 kbps (delivered "},
  };
  const std::string suffixes[] = {" kbps, lost 20 %, delay rise 0 ms)",
                                  " kbps, lost 0 %, delay rise 20 ms)"};
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.what);
    stream_budget::host().forget(stream_budget::unix_now());
    page_answers(c.shape);
    const int budget_before = stream_budget::host().budget_kbps(stream_budget::unix_now());
    test::log_capture_t logs;
    run(8000, 1000, 10);
    EXPECT_EQ(step_rates_heard(answer_->steps()), c.rates);
    const auto lines = logs.messages(::info.severity);
    int congested = 0;
    for (const auto& line : lines) {
      if (line.starts_with("WebRTC viewer [203.0.113.5]: " + c.line)) {
        ++congested;
        EXPECT_TRUE(line.ends_with(suffixes[k])) << line;
      }
    }
    EXPECT_EQ(congested, 1);
    EXPECT_EQ(logs.count("path probe clean"), 0);
    // The only remote stream congested: the budget now holds the upload below the step.
    EXPECT_EQ(logs.count("the only remote stream's path probe congested at"), 1);
    const auto capacity = stream_budget::host().capacity_kbps(stream_budget::unix_now());
    ASSERT_TRUE(capacity);
    EXPECT_LT(*capacity, probe::carried_kbps(c.rates.back(), c.rates.back(), 1000));
    EXPECT_LT(stream_budget::host().budget_kbps(stream_budget::unix_now()), budget_before);
    expect_probe_released();
    answer_.reset();
  }
}

TEST_F(viewer_probe, AGoalNotAboveTheStartIsOneStepAtTheGoal) {
  page_answers();
  test::log_capture_t logs;
  run(3000, 5000, 20);
  const auto steps = answer_->steps();
  EXPECT_EQ(step_rates_heard(steps), (std::vector<int>{3000}));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].count, 3000 / 32);
  EXPECT_EQ(logs.count("path probe clean up to 3000 kbps"), 1);
  expect_probe_released();
}

// The road from the budget's decision: a viewer that sent nothing yet probes from 1000 kbps; a
// page that never answers leaves the budget as it was, and the viewer is not probed again.
TEST_F(viewer_probe, APageThatNeverAnswersEndsTheProbeWithoutAVerdictForGood) {
  page_answers({}, true);
  test::log_capture_t logs;
  viewer->supervision.cached_path = stream_budget::path_e::internet;
  viewer->supervision.lowest_rtt = 50;
  viewer->supervision.sent_kbps = 0;
  const auto now = std::chrono::steady_clock::now();
  viewer->supervision.media_started_at = now - 4s;
  webrtc_viewer::budget_update(viewer, now, false);
  ASSERT_TRUE(viewer->media.plan);
  ASSERT_TRUE(viewer->media.plan->remote);
  EXPECT_TRUE(viewer->media.probed);
  EXPECT_EQ(logs.count("]: probing its path up to "), 1);
  ASSERT_TRUE(viewer->media.probe_thread.joinable());
  const auto started = std::chrono::steady_clock::now();
  viewer->media.probe_thread.join();
  const auto took = std::chrono::steady_clock::now() - started;
  // One step of 250 ms, then the round trip and 400 ms for the page.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 3s);

  const auto steps = answer_->steps();
  EXPECT_EQ(step_rates_heard(steps), (std::vector<int>{1000}));
  EXPECT_EQ(logs.count_exact(::info.severity, "WebRTC viewer [203.0.113.5]: path probe "
                                            "inconclusive (no report from the page)"),
            1);
  EXPECT_EQ(logs.count("path probe clean"), 0);
  EXPECT_EQ(logs.count("path probe congested"), 0);
  EXPECT_FALSE(stream_budget::host().capacity_kbps(stream_budget::unix_now()));
  expect_probe_released();

  webrtc_viewer::budget_update(viewer, now + 2s, false);
  EXPECT_FALSE(viewer->media.probe_thread.joinable());
  EXPECT_EQ(logs.count("]: probing its path up to "), 1);
  EXPECT_FALSE(webrtc_viewer::probe_running().load());
}

TEST_F(viewer_probe, TeardownStopsAProbeWaitingForTheReport) {
  page_answers({}, true);
  test::log_capture_t logs;
  webrtc_viewer::probe_running().store(true);
  viewer->media.probe_thread = std::jthread{[this](std::stop_token stop) {
    webrtc_viewer::run_probe(viewer, host_channel(fast), host_channel(reliable), 8000,
                                       1000, 10000, std::move(stop));
  }};
  // Into the report wait, which alone would last more than ten seconds.
  for (int i = 0; i < 200 && answer_->steps().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(answer_->steps().size(), 1u);
  const auto asked = std::chrono::steady_clock::now();
  webrtc_viewer::stop_probe(viewer->media);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(logs.count("path probe inconclusive"), 0);
  EXPECT_EQ(logs.count("path probe clean"), 0);
  EXPECT_EQ(logs.count("path probe congested"), 0);
  expect_probe_released();
}

} // namespace
} // namespace viewer_probe_test
