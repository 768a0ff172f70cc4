#include "kp_stats/stats.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace kestrove_player::stats {
namespace {

using nlohmann::json;

json round2(double x) {
  if (!std::isfinite(x)) return json();
  return std::round(x * 100.0) / 100.0;
}

// x / n, or 0 for an empty window.
double per(double x, std::uint32_t n) { return n == 0 ? 0.0 : x / n; }

const char* codec_name(std::uint32_t format) {
  if (format & 0x000F) return "H264";
  if (format & 0x0F00) return "HEVC";
  if (format & 0xF000) return "AV1";
  return "unknown";
}

json avg_max(const latency::StageFigures& f) { return {{"avg", round2(f.avg_ms)}, {"max", round2(f.max_ms)}}; }

json latency_object(const StatsSnapshot& s) {
  const latency::LatencyWindow& w = s.latency;
  json stages = json::object();
  static constexpr const char* stage_names[] = {"host", "network", "receive", "decode", "queue", "render"};
  for (std::size_t i = 0; i < std::size(stage_names); ++i) stages[stage_names[i]] = avg_max(w.stages[i]);
  json out = {
      {"frames", w.frames},
      {"capture_to_present_ms",
       {{"avg", round2(w.total_avg_ms)}, {"min", round2(w.total_min_ms)}, {"max", round2(w.total_max_ms)},
        {"p95", round2(w.total_p95_ms)}}},
      {"stages_ms", std::move(stages)},
      {"clock_uncertainty_ms", s.clock_offset ? round2(s.clock_offset->uncertainty_us / 1000.0) : json()},
  };
  if (w.displayed_frames > 0) {
    out["capture_to_glass_ms"] = {{"avg", round2(w.glass_avg_ms)},
                                  {"max", round2(w.glass_max_ms)},
                                  {"display_avg", round2(w.stages[latency::display].avg_ms)}};
  }
  return out;
}

json host_stages(const gs_session::tallowfen::HostTiming& t) {
  static constexpr const char* names[] = {"capture_to_encode", "encode", "packetize", "send"};
  json out = json::object();
  for (std::size_t i = 0; i < std::size(names); ++i)
    out[names[i]] = {{"avg", round2(t.average_us[i] / 1000.0)}, {"max", round2(t.maximum_us[i] / 1000.0)}};
  return out;
}

} // namespace

json stats_fields(const StatsSnapshot& s) {
  const double seconds =
      s.window_start_us < s.window_end_us ? static_cast<double>(s.window_end_us - s.window_start_us) / 1e6 : 1.0;
  json out = json::object();
  out["codec"] = codec_name(s.video_format);
  out["width"] = s.width;
  out["height"] = s.height;
  out["fps_total"] = round2(s.frames_expected / seconds);
  out["fps_received"] = round2(s.frames_received / seconds);
  out["fps_decoded"] = round2(s.frames_decoded / seconds);
  out["fps_rendered"] = round2(s.frames_rendered / seconds);
  out["network_drop_pct"] = round2(per(s.frames_lost * 100.0, s.frames_expected));
  out["jitter_drop_pct"] = round2(per(s.frames_dropped * 100.0, s.frames_decoded));
  out["rtt_ms"] = s.rtt_ms;
  out["rtt_variance_ms"] = s.rtt_variance_ms;
  out["reassembly_ms"] = round2(per(s.reassembly_us_total / 1000.0, s.frames_received));
  out["decode_ms"] = round2(per(s.decode_us_total / 1000.0, s.frames_decoded));
  out["queue_ms"] = round2(per(s.queue_us_total / 1000.0, s.frames_rendered));
  out["render_ms"] = round2(per(s.render_us_total / 1000.0, s.frames_rendered));
  out["bitrate_mbps"] = round2(s.bitrate_mbps);
  if (s.host_latency_count > 0) {
    out["host_latency_ms"] = {{"min", s.host_latency_min / 10.0},
                              {"max", s.host_latency_max / 10.0},
                              {"avg", round2(s.host_latency_sum / 10.0 / s.host_latency_count)}};
  }
  if (s.latency.frames > 0) out["latency"] = latency_object(s);
  if (s.host_timing && s.host_timing->frame_count > 0) out["host_stages_ms"] = host_stages(*s.host_timing);
  if (s.budget) out["budget"] = budget::budget_json(*s.budget);
  return out;
}

struct Mailbox {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<StatsSnapshot> snapshot;
  bool stop = false;
};

namespace {

void run(const std::shared_ptr<Mailbox>& mailbox, const std::shared_ptr<status::StatusSink>& sink) {
  std::unique_lock lock(mailbox->mutex);
  for (;;) {
    if (mailbox->stop) return;
    if (!mailbox->snapshot) {
      mailbox->wake.wait(lock);
      continue;
    }
    const StatsSnapshot snapshot = *mailbox->snapshot;
    mailbox->snapshot.reset();
    lock.unlock();
    try {
      status::emit(*sink, "stats", stats_fields(snapshot));
    } catch (const std::exception&) {
      // One lost second; the next snapshot tries again.
    }
    lock.lock();
  }
}

} // namespace

StatsThread::StatsThread(std::shared_ptr<Mailbox> mailbox, std::thread thread)
    : mailbox_(std::move(mailbox)), thread_(std::move(thread)) {}

StatsThread::StatsThread(StatsThread&& other) noexcept = default;

StatsThread& StatsThread::operator=(StatsThread&& other) noexcept {
  if (this != &other) {
    shutdown();
    mailbox_ = std::move(other.mailbox_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

StatsThread::~StatsThread() { shutdown(); }

StatsThread StatsThread::start(std::shared_ptr<status::StatusSink> sink) {
  auto mailbox = std::make_shared<Mailbox>();
  try {
    std::thread thread([mailbox, sink = std::move(sink)] { run(mailbox, sink); });
    return StatsThread(std::move(mailbox), std::move(thread));
  } catch (const std::system_error&) {
    throw std::runtime_error("spawn the stats thread");
  }
}

void StatsThread::publish(const StatsSnapshot& snapshot) {
  if (!mailbox_) return;
  {
    const std::lock_guard lock(mailbox_->mutex);
    if (mailbox_->stop) return;
    mailbox_->snapshot = snapshot;
  }
  mailbox_->wake.notify_one();
}

void StatsThread::shutdown() {
  if (!mailbox_) return;
  {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->stop = true;
  }
  mailbox_->wake.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  else if (thread_.joinable()) thread_.detach();
}

WindowLines::WindowLines(Post post) : post_(std::move(post)) {}

void WindowLines::line(std::string_view bytes) {
  json value = json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !post_) return;
  post_(std::move(value));
}

} // namespace kestrove_player::stats
