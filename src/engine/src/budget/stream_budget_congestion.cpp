// Turning the streams' samples into what the estimator learns: congestion of the shared
// upload told apart from congestion of one viewer's own path, clean throughput as a lower
// bound, recovery after a long clean period, and each kind's per-frame wire overhead.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "budget/stream_budget_planner.h"
#include "core/logging.h"

namespace stream_budget {

namespace {

using namespace std::chrono_literals;

constexpr auto recent = 2s;        // a congestion or slot this young is current
constexpr auto quiet = 10s;        // a stream without congestion this long is clean
constexpr auto slot_life = 60s;    // a delivered rate older than this says nothing
constexpr auto history_span = 10s;
constexpr auto delivered_span = 5s;
constexpr auto clean_before_recovery = 60s;

bool within(const std::optional<steady_time_t>& at, steady_time_t now,
            std::chrono::nanoseconds span) {
  return at && now - *at <= span;
}

} // namespace

void host_t::sample(std::string_view id, const sample_t& sample, steady_time_t now,
                    std::int64_t unix) {
  std::lock_guard lg{mutex_};
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    return;
  }
  auto& s = it->second;
  s.last = sample;
  const bool probing = probe_.probing || within(probe_.ended_at, now, recent);
  const bool grace = remote_grace_until_ && now < *remote_grace_until_;
  if (sample.congested) {
    if (probing || grace) {
      // A probe congests the path on purpose; a new stream's start says nothing either.
      s.last.congested = false;
      if (probing && id != probe_.owner) {
        probe_.others_congested = true;
      }
    } else {
      s.congested_at = now;
      if (sample.has_delivered && settings_.remote_limit) {
        if (!s.slot || now - s.slot->at > recent) {
          s.previous_slot = s.slot;
        }
        s.slot = slot_t{sample.delivered_kbps, now, false};
      }
      attribute_path_limits(now);
    }
  }
  if (s.slot && now - s.slot->at > slot_life) {
    s.slot.reset();
  }
  if (sample.encoded_kbps >= 100 && sample.sent_kbps >= 1) {
    const auto& f = s.facts;
    const int fps =
        s.current && s.current->fps > 0 ? s.current->fps : min_pos(f.fps, f.viewer_fps_cap);
    double bits = std::max(sample.sent_kbps - s.overhead.factor * sample.encoded_kbps, 0.0) *
                  1000.0 / std::max(fps, 1);
    if (s.frame_bits_learned) {
      bits = s.overhead.frame_bits + 0.2 * (bits - s.overhead.frame_bits);
    }
    s.overhead.frame_bits = bits;
    s.frame_bits_learned = true;
    learned_overhead_[f.kind] = s.overhead;
  }
  observe(now, unix);
  replan(unix);
  save_locked(false);
}

void host_t::attribute_path_limits(steady_time_t now) {
  for (auto& [id, s] : sessions_) {
    if (!s.slot || now - s.slot->at > recent) {
      continue;
    }
    if (s.facts.path == path_e::lan) {
      s.slot->own_path = true;
      continue;
    }
    bool other_congested = false;
    bool other_clean = false;
    for (const auto& [other_id, o] : sessions_) {
      if (&o == &s || o.facts.path == path_e::lan) {
        continue;
      }
      other_congested = other_congested || within(o.congested_at, now, recent);
      other_clean = other_clean || (o.last.sent_kbps > 0 && !within(o.congested_at, now, quiet));
    }
    if (other_congested) {
      // Others congest at the same time: the shared upload, not this path.
      if (s.previous_slot && now - s.previous_slot->at <= slot_life) {
        s.slot = s.previous_slot;
      } else {
        s.slot.reset();
      }
      continue;
    }
    s.slot->own_path = other_clean;
  }
}

void host_t::observe(steady_time_t now, std::int64_t unix) {
  long long sent = 0;
  double delivered = 0;
  bool any_remote = false;
  bool any_congested = false;
  for (const auto& [id, s] : sessions_) {
    if (s.facts.path == path_e::lan) {
      continue;
    }
    any_remote = true;
    const int kbps = std::max(s.last.sent_kbps, 0);
    sent += kbps;
    delivered += kbps * (1.0 - std::clamp(s.last.loss, 0.0, 1.0));
    any_congested = any_congested || within(s.congested_at, now, recent);
  }
  const auto clamp_int = [](double v) { return round_kbps(v); };
  sent_history_.emplace_back(now, clamp_int(static_cast<double>(sent)));
  delivered_history_.emplace_back(now, clamp_int(delivered));
  for (auto* h : {&sent_history_, &delivered_history_}) {
    while (!h->empty() && now - h->front().first > history_span) {
      h->pop_front();
    }
  }
  if (!any_remote || !settings_.remote_limit) {
    clean_window_.reset();
    clean_streak_.reset();
    return;
  }
  if (any_congested) {
    observe_congestion(now, unix);
  } else {
    observe_clean(now, unix);
  }
}

void host_t::observe_congestion(steady_time_t now, std::int64_t unix) {
  clean_window_.reset();
  clean_streak_.reset();
  int peak = 0;
  std::vector<int> all;
  std::vector<int> lossy;
  for (std::size_t i = 0; i < sent_history_.size(); ++i) {
    const auto& [at, s] = sent_history_[i];
    if (now - at <= recent) {
      peak = std::max(peak, s);
    }
    const auto& [d_at, d] = delivered_history_[i];
    if (now - d_at <= delivered_span) {
      all.push_back(d);
      if (d < s) {
        lossy.push_back(d);
      }
    }
  }
  const int budget = estimator_.budget_kbps(unix);
  for (const auto& [id, s] : sessions_) {
    // One stream sending cleanly means the upload itself still has room.
    if (s.facts.path != path_e::lan && s.last.sent_kbps >= 1 &&
        !within(s.congested_at, now, quiet)) {
      return;
    }
  }
  if ((last_action_ && now - *last_action_ < quiet) || 0.85 * budget > peak || budget <= 1000) {
    return;
  }
  auto values = lossy.empty() ? all : lossy;
  if (values.empty()) {
    return;
  }
  std::sort(values.begin(), values.end());
  int sustained = values[(values.size() - 1) / 2];
  if (sustained < 1) {
    return;
  }
  if (const auto clean = estimator_.recent_clean_kbps(unix); clean && lossy.empty() &&
                                                             sustained > *clean) {
    sustained = std::min(sustained, round_kbps(1.25 * *clean));
  }
  estimator_.congested(sustained, unix);
  last_action_ = now;
  std::string reporters;
  for (auto& [id, s] : sessions_) {
    if (s.facts.path == path_e::lan || !within(s.congested_at, now, quiet)) {
      continue;
    }
    if (!reporters.empty()) {
      reporters += ", ";
    }
    reporters += s.facts.name.empty() ? id : s.facts.name;
    // The shared upload, not this path, held it back.
    if (s.slot && now - s.slot->at <= quiet) {
      if (s.previous_slot && now - s.previous_slot->at <= slot_life) {
        s.slot = s.previous_slot;
      } else {
        s.slot.reset();
      }
    }
  }
  TF_LOG(info) << "Stream budget: remote streams congested at the budget (" << peak << " of "
               << budget << " kbps, " << sustained << " sustained; reported by " << reporters
               << "); upload capacity is now "
               << estimator_.capacity_kbps(unix).value_or(sustained) << " kbps";
}

void host_t::observe_clean(steady_time_t now, std::int64_t unix) {
  if (!clean_window_) {
    clean_window_ = now;
    if (!clean_streak_) {
      clean_streak_ = now;
    }
    return;
  }
  const auto window = estimator_.memory().measured_kbps ? 10s : 5s;
  if (now - *clean_window_ < window) {
    return;
  }
  long long sum = 0;
  long long count = 0;
  for (const auto& [at, s] : sent_history_) {
    if (now - at <= window) {
      sum += s;
      ++count;
    }
  }
  if (count >= 1 && sum / count >= 1) {
    estimator_.clean(static_cast<int>(sum / count), unix, source_e::throughput);
  }
  if (clean_streak_ && now - *clean_streak_ >= clean_before_recovery && estimator_.recover(unix)) {
    TF_LOG(info) << "Stream budget: clean for "
                 << std::chrono::duration_cast<std::chrono::seconds>(now - *clean_streak_).count()
                 << " s; probing the upload back up to "
                 << estimator_.capacity_kbps(unix).value_or(0) << " kbps";
  }
  clean_window_ = now;
}

} // namespace stream_budget
