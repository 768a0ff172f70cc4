// The one-shot path probe of a remote browser viewer: bursts of filler at rising rates on its
// fast channel, the page's word on how each burst arrived, and the verdict to the host's
// upload budget.
#include "viewer_media/viewer_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "budget/frame_timing.h"
#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_probe.h"
#include "core/logging.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_media/viewer_budget.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

using namespace std::chrono_literals;

namespace probe = stream_budget::probe;

constexpr auto step_length = 250ms;
// The page answers a step end within the round trip and this much.
constexpr auto report_slack = 400ms;
// More than this many bytes per packet of the step still buffered: the channel cannot keep up.
constexpr std::uint64_t backed_up_bytes_per_packet = 2000;

std::atomic<std::uint8_t>& probe_counter() {
  static std::atomic<std::uint8_t> counter{0};
  return counter;
}

// However the probe ends, the budget stops counting it and the next viewer may probe.
class probe_guard_t {
public:
  probe_guard_t() = default;
  probe_guard_t(const probe_guard_t&) = delete;
  probe_guard_t& operator=(const probe_guard_t&) = delete;
  ~probe_guard_t() {
    if (started_) {
      try {
        stream_budget::host().probe_ended(std::chrono::steady_clock::now());
      } catch (const std::exception& e) {
        TF_LOG(debug) << "WebRTC: path probe end not recorded: " << e.what();
      }
    }
    probe_running().store(false);
  }
  void started() { started_ = true; }

private:
  bool started_ = false;
};

struct step_result_t {
  bool ended = false; // stopped, closed, backed up or unanswered: no verdict at all
  std::optional<probe::report_t> report;
};

// Sends one step's packets paced over 250 ms, its end, and waits for the page's report.
step_result_t run_step(viewer_t& viewer, viewer_rtc::data_channel_t& fast,
                       viewer_rtc::data_channel_t& reliable, std::uint8_t id, std::uint8_t step,
                       int rate, std::chrono::milliseconds wait, const std::stop_token& stop) {
  const int count = probe::packets_in_step(rate);
  const auto packets = static_cast<std::uint16_t>(count);
  const auto backed_up = static_cast<std::uint64_t>(count) * backed_up_bytes_per_packet;
  const auto begin = std::chrono::steady_clock::now();
  for (int j = 0; j < count; ++j) {
    std::this_thread::sleep_until(begin + j * step_length / count);
    if (stop.stop_requested() || !fast.is_open()) {
      return {true, std::nullopt};
    }
    if (fast.buffered_amount() > backed_up) {
      TF_LOG(info) << log_prefix(viewer.guest)
                   << ": path probe inconclusive (data channel backed up at " << rate << " kbps)";
      return {true, std::nullopt};
    }
    const auto now = std::chrono::steady_clock::now();
    fast.send(probe::encode_packet(id, step, static_cast<std::uint16_t>(j), packets,
                                   frame_timing::host_us(now), rate));
  }
  auto& mailbox = *viewer.media.probe_mailbox;
  {
    std::lock_guard lg{mailbox.mutex};
    mailbox.has_report = false;
  }
  reliable.send(probe::encode_step_end(id, step, packets));
  std::unique_lock lock{mailbox.mutex};
  const bool answered = mailbox.cv.wait_for(lock, wait, [&] {
    return stop.stop_requested() ||
           (mailbox.has_report && mailbox.report.probe == id && mailbox.report.step == step);
  });
  if (stop.stop_requested()) {
    return {true, std::nullopt};
  }
  if (!answered) {
    lock.unlock();
    TF_LOG(info) << log_prefix(viewer.guest)
                 << ": path probe inconclusive (no report from the page)";
    return {true, std::nullopt};
  }
  return {false, mailbox.report};
}

} // namespace

void stop_probe(media_part_t& media) {
  if (!media.probe_thread.joinable()) {
    return;
  }
  media.probe_thread.request_stop();
  {
    std::lock_guard lg{media.probe_mailbox->mutex};
    media.probe_mailbox->cv.notify_all();
  }
  media.probe_thread.join();
}

void run_probe(const std::shared_ptr<viewer_t>& viewer,
               const std::shared_ptr<viewer_rtc::data_channel_t>& fast,
               const std::shared_ptr<viewer_rtc::data_channel_t>& reliable, int goal_kbps,
               int start_kbps, int rtt_ms, std::stop_token stop) {
  auto& v = *viewer;
  probe_guard_t guard;
  try {
    auto& budget = stream_budget::host();
    budget.probe_started(v.media.budget_key);
    guard.started();
    const auto id = static_cast<std::uint8_t>(probe_counter().fetch_add(1) + 1);
    // The stop request wakes the report wait; teardown need not know of the mailbox.
    auto& mailbox = *v.media.probe_mailbox;
    const std::stop_callback wake{stop, [&mailbox] {
                                    std::lock_guard lg{mailbox.mutex};
                                    mailbox.cv.notify_all();
                                  }};
    const auto wait = std::chrono::milliseconds{std::max(rtt_ms, 0)} + report_slack;
    const auto rates = probe::step_rates(std::max(start_kbps, 1000), goal_kbps);
    std::optional<std::pair<int, int>> clean;     // rate, delivered
    std::optional<std::pair<int, int>> congested; // rate, delivered
    for (std::size_t i = 0; i < rates.size(); ++i) {
      const int rate = rates[i];
      const auto step = static_cast<std::uint8_t>(i);
      const auto got = run_step(v, *fast, *reliable, id, step, rate, wait, stop);
      if (got.ended) {
        return;
      }
      const auto verdict = probe::evaluate(rate, probe::packets_in_step(rate), *got.report);
      if (verdict.congested) {
        TF_LOG(info) << log_prefix(v.guest) << ": path probe congested at " << rate
                     << " kbps (delivered " << verdict.delivered_kbps << " kbps, lost "
                     << std::lround(verdict.loss * 100) << " %, delay rise "
                     << got.report->delay_rise_us / 1000 << " ms)";
        congested = {rate, verdict.delivered_kbps};
        break;
      }
      clean = {rate, verdict.delivered_kbps};
    }
    const int others = budget.others_sent_kbps(v.media.budget_key);
    if (congested) {
      stream_budget::probe_congestion_t pc;
      pc.rate_kbps = congested->first;
      pc.delivered_kbps = congested->second;
      pc.clean_rate_kbps = clean ? clean->first : 0;
      pc.start_kbps = start_kbps;
      pc.round_trip = rtt_ms;
      pc.clean_delivered_kbps = clean ? clean->second : 0;
      budget.probe_congested(v.media.budget_key, pc, std::chrono::steady_clock::now(),
                             stream_budget::unix_now());
    } else if (clean) {
      TF_LOG(info) << log_prefix(v.guest) << ": path probe clean up to " << clean->first << " kbps";
      budget.probe_clean(others + probe::carried_kbps(clean->first, clean->second, start_kbps),
                         stream_budget::unix_now());
    }
  } catch (const std::exception& e) {
    TF_LOG(debug) << log_prefix(v.guest) << ": path probe stopped: " << e.what();
  }
}

} // namespace webrtc_viewer
