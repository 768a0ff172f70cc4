#include "budget/stream_budget_planner.h"

#include <algorithm>
#include <numeric>

#include "config/config.h"
#include "platform/common.h"

namespace stream_budget {

namespace {

constexpr auto remote_grace = std::chrono::seconds(5);

int in_range_or(int value, int low, int high, int otherwise) {
  return value >= low && value <= high ? value : otherwise;
}

} // namespace

std::vector<int> split(int budget, const std::vector<int>& demands) {
  std::vector<std::size_t> order(demands.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return demands[a] < demands[b]; });
  std::vector<int> shares(demands.size(), 0);
  int left = std::max(budget, 0);
  std::size_t unserved = demands.size();
  for (const auto i : order) {
    const int share = std::min(std::max(demands[i], 0), left / static_cast<int>(unserved));
    shares[i] = share;
    left -= share;
    --unserved;
  }
  return shares;
}

host_t::host_t(settings_t settings, std::filesystem::path memory_path, steady_clock_t steady_now)
    : settings_{settings},
      estimator_{settings, memory_path.empty() ? memory_t{} : read_memory_file(memory_path)},
      file_{std::move(memory_path), estimator_.memory()},
      steady_now_{std::move(steady_now)} {}

void host_t::update(const session_facts_t& facts, steady_time_t now, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  auto it = sessions_.find(facts.id);
  if (it == sessions_.end()) {
    session_t s;
    const auto learned = learned_overhead_.find(facts.kind);
    s.overhead = learned != learned_overhead_.end() ? learned->second
                                                    : default_overhead(facts.kind);
    it = sessions_.emplace(facts.id, std::move(s)).first;
    // A new remote stream's first congestion reports are its own start-up, not the upload.
    if (facts.path != path_e::lan) {
      const auto until = now + remote_grace;
      remote_grace_until_ = remote_grace_until_ ? std::max(*remote_grace_until_, until) : until;
    }
  }
  auto& s = it->second;
  s.facts = facts;
  s.overhead.factor = std::max(facts.overhead_factor, 1.0);
  replan(unix);
}

void host_t::set_current(std::string_view id, const rung_t& rung) {
  std::lock_guard lg{mutex_};
  if (auto it = sessions_.find(id); it != sessions_.end()) {
    it->second.current = rung;
  }
}

void host_t::remove(std::string_view id, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    return;
  }
  sessions_.erase(it);
  replan(unix);
}

std::optional<plan_t> host_t::plan(std::string_view id) {
  std::lock_guard lg{mutex_};
  const auto it = sessions_.find(id);
  if (it == sessions_.end()) {
    return std::nullopt;
  }
  return it->second.plan;
}

int host_t::budget_kbps(std::int64_t unix) {
  std::lock_guard lg{mutex_};
  return estimator_.budget_kbps(unix);
}

std::optional<int> host_t::capacity_kbps(std::int64_t unix) {
  std::lock_guard lg{mutex_};
  return estimator_.capacity_kbps(unix);
}

std::optional<int> host_t::reserved_kbps(std::int64_t unix) {
  std::lock_guard lg{mutex_};
  return estimator_.reserved_kbps(unix);
}

bool host_t::limits(path_e path) {
  std::lock_guard lg{mutex_};
  return settings_.limits(path);
}

void host_t::set_settings(const settings_t& settings, std::int64_t unix) {
  std::lock_guard lg{mutex_};
  settings_ = settings;
  estimator_.set_settings(settings);
  replan(unix);
}

void host_t::save(bool force) {
  std::lock_guard lg{mutex_};
  save_locked(force);
}

void host_t::flush() {
  save(true);
}

memory_t host_t::memory() {
  std::lock_guard lg{mutex_};
  return estimator_.memory();
}

void host_t::forget(std::int64_t unix) {
  std::lock_guard lg{mutex_};
  estimator_.forget();
  sent_history_.clear();
  delivered_history_.clear();
  clean_window_.reset();
  clean_streak_.reset();
  last_action_.reset();
  replan(unix);
  save_locked(true);
}

void host_t::probe_started(std::string_view id) {
  std::lock_guard lg{mutex_};
  probe_.probing = true;
  probe_.others_congested = false;
  probe_.owner = std::string{id};
}

void host_t::probe_ended(steady_time_t now) {
  std::lock_guard lg{mutex_};
  probe_.probing = false;
  probe_.ended_at = now;
}

probe_state_t host_t::probe_state() {
  std::lock_guard lg{mutex_};
  return probe_;
}

void host_t::save_locked(bool force) {
  file_.save(estimator_.memory(), force, steady_now_());
}

host_t::demand_t host_t::demand_of(const session_t& s) const {
  const auto& f = s.facts;
  const int fps = min_pos(min_pos(f.fps, f.viewer_fps_cap), f.host_fps_cap);
  const int height = min_pos(min_pos(f.height, f.viewer_height_cap), f.host_height_cap);
  const int want = f.want_kbps > 0 ? f.want_kbps : band(height, fps, f.codec, f.aspect).high_kbps;
  int k = min_pos(std::min(settings_.ceiling(f.path), want), f.client_cap_kbps);
  if (f.client_cap_kbps <= 0) {
    k = min_pos(k, f.auto_cap_kbps);
  }
  if (settings_.remote_limit) {
    k = min_pos(k, f.connection_kbps);
    if (s.slot) {
      // What this path last delivered at a congestion, with some room to grow.
      const int slot_fps = s.current && s.current->fps > 0 ? s.current->fps : fps;
      k = std::min(k, s.overhead.encoded_kbps(round_kbps(s.slot->kbps * 1.15), slot_fps));
    }
  }
  const int encoded = std::max(k, 1);
  return {encoded, std::max(1, s.overhead.wire_kbps(encoded, fps))};
}

void host_t::replan(std::int64_t unix) {
  std::vector<session_t*> held;
  std::vector<int> demands;
  for (auto& [id, s] : sessions_) {
    if (settings_.limits(s.facts.path)) {
      held.push_back(&s);
      demands.push_back(demand_of(s).wire_kbps);
    }
  }
  const auto shares = split(estimator_.budget_kbps(unix), demands);
  for (auto& [id, s] : sessions_) {
    const auto at = std::find(held.begin(), held.end(), &s);
    plan_session(s, at == held.end() ? 0 : shares[static_cast<std::size_t>(at - held.begin())],
                 unix);
  }
}

void host_t::plan_session(session_t& s, int share, std::int64_t) {
  const auto& f = s.facts;
  auto& p = s.plan;
  p = {};
  p.remote = settings_.limits(f.path);
  const auto [encoded, wire] = demand_of(s);
  const int h1 = min_pos(f.height, f.viewer_height_cap);
  const int f1 = min_pos(f.fps, f.viewer_fps_cap);
  const int h2 = min_pos(h1, f.host_height_cap);
  const int f2 = min_pos(f1, f.host_fps_cap);
  const bool reduced = h2 < h1 || f2 < f1;
  const auto band1 = band(h1, f1, f.codec, f.aspect);
  const auto band2 = band(h2, f2, f.codec, f.aspect);
  p.target = {h1, f1, f.want_kbps > 0 ? f.want_kbps : band1.high_kbps};
  const int hb = reduced ? band2.high_kbps : band1.high_kbps;
  const bool limited = p.remote && share < wire;
  const want_t want{h2, f2, f.codec, step_down_goal(f.goal, f.height_requested, f.fps_requested),
                    f.aspect};
  const int share_encoded = s.overhead.encoded_kbps(share, f.fps);

  if (f.kind == kind_e::farrowick) {
    // Other makers' clients keep their own picture; only the bitrate is held.
    p.allowance_kbps = limited ? std::min(share_encoded, encoded) : encoded;
    p.rung = {f.height, f.fps, p.remote ? std::min(p.allowance_kbps, hb) : p.allowance_kbps};
    p.fits = true;
  } else if (limited) {
    const auto picked = pick(want, share, s.overhead, encoded);
    p.rung = {picked.height, picked.fps, picked.kbps};
    p.fits = picked.fits;
    p.allowance_kbps = std::min(encoded, s.overhead.encoded_kbps(share, picked.fps));
  } else {
    p.allowance_kbps = encoded;
    if (settings_.remote_limit) {
      const auto picked = pick(want, encoded);
      p.rung = {picked.height, picked.fps, picked.kbps};
      p.fits = picked.fits;
    } else {
      p.rung = {h2, f2, std::min(band2.high_kbps, encoded)};
      p.fits = true;
    }
  }

  if (f.kind == kind_e::browser) {
    p.encoder_cap_kbps = std::min(p.rung.kbps, p.allowance_kbps);
  } else {
    const int most = limited ? std::min(encoded, share_encoded) : p.allowance_kbps;
    if (settings_.remote_limit) {
      if (p.remote) {
        p.encoder_cap_kbps = std::min(hb, most);
      } else {
        p.encoder_cap_kbps = reduced ? min_pos(hb, f.connection_kbps) : f.connection_kbps;
      }
    } else {
      p.encoder_cap_kbps = reduced ? std::max(hb, 0) : 0;
    }
  }

  p.advertised_kbps = p.allowance_kbps;
  if (f.kind == kind_e::player && limited) {
    // The player picks its own rung from the advised bitrate, up to the captured display.
    const want_t shown{
        min_pos(std::max(h2, f.display_height), f.host_height_cap),
        min_pos(std::max(f2, f.display_fps > 0 ? f.display_fps : 120), f.host_fps_cap), f.codec,
        want.goal, f.aspect};
    p.advertised_kbps = advice_kbps(shown, share, s.overhead, encoded);
  }
  p.limit = limit_of(s, h2, f2, reduced);
}

limit_e host_t::limit_of(const session_t& s, int h2, int f2, bool reduced) const {
  const auto& f = s.facts;
  const auto& p = s.plan;
  const int allowance = p.allowance_kbps;
  const auto band2 = band(h2, f2, f.codec, f.aspect);
  const int wanted = f.want_kbps > 0 ? f.want_kbps : band2.high_kbps;
  const int ceiling = settings_.ceiling(f.path);
  int connection = 0;
  int network = 0;
  if (settings_.remote_limit) {
    const int fps = s.current && s.current->fps > 0 ? s.current->fps : f2;
    if (s.slot) {
      const int n = s.overhead.encoded_kbps(round_kbps(s.slot->kbps * 1.15), fps);
      if (n >= 1) {
        (s.slot->own_path ? connection : network) = n;
      }
    }
    if (f.connection_kbps >= 1) {
      connection = connection == 0 ? f.connection_kbps : std::min(connection, f.connection_kbps);
    }
  }
  const auto cascade = [&](int x) {
    if (allowance >= x) {
      return limit_e::none;
    }
    if (f.client_cap_kbps >= 1 && f.client_cap_kbps <= allowance) {
      return limit_e::client_cap;
    }
    if (f.client_cap_kbps <= 0 && f.auto_cap_kbps >= 1 && f.auto_cap_kbps <= allowance) {
      return limit_e::auto_internet;
    }
    if (connection != 0 && connection <= allowance && !(network >= 1 && connection > network)) {
      return limit_e::connection;
    }
    if (network >= 1 && network <= allowance) {
      return limit_e::network;
    }
    return ceiling <= allowance ? limit_e::ceiling : limit_e::pc_upload;
  };
  auto limit = cascade(wanted);
  if (limit == limit_e::none && (p.rung.height < h2 || p.rung.fps < f2)) {
    limit = cascade(band2.low_kbps);
  }
  if (limit == limit_e::none) {
    if (reduced) {
      limit = limit_e::host;
    } else if ((!f.height_requested && h2 < f.height) || (!f.fps_requested && f2 < f.fps)) {
      limit = limit_e::screen;
    }
  }
  return limit;
}

host_t& host() {
  static host_t instance{config_settings(), platf::appdata() / "stream_budget.json"};
  return instance;
}

settings_t config_settings() {
  const auto& c = config::stream;
  const settings_t d;
  settings_t s;
  s.remote_limit = c.stream_remote_limit;
  s.lan_ceiling_kbps = in_range_or(c.stream_lan_ceiling_kbps, 1000, 1000000, d.lan_ceiling_kbps);
  s.remote_ceiling_kbps =
      in_range_or(c.stream_remote_ceiling_kbps, 1000, 1000000, d.remote_ceiling_kbps);
  s.share_percent = in_range_or(c.stream_upload_share_percent, 10, 90, d.share_percent);
  s.reserve_kbps = in_range_or(c.stream_upload_reserve_kbps, 0, 100000, d.reserve_kbps);
  return s;
}

goal_e config_goal() {
  return parse_goal(config::stream_limits().goal).value_or(goal_e::balanced);
}

} // namespace stream_budget
