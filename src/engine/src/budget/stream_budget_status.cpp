// The budget status report the local API serves to the desktop app: what is known of the
// upload, every stream's plan, and the readouts at each goal for a reference picture.
#include <algorithm>
#include <array>
#include <utility>

#include "budget/stream_budget_planner.h"

namespace stream_budget {

namespace {

nlohmann::json optional_json(const std::optional<int>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json limit_json(limit_e limit) {
  return limit == limit_e::none ? nlohmann::json(nullptr)
                                : nlohmann::json(std::string{to_string(limit)});
}

std::string codec_name(int codec) {
  static constexpr std::array<const char*, 3> names{"h264", "hevc", "av1"};
  return names[static_cast<std::size_t>(std::clamp(codec, 0, 2))];
}

} // namespace

nlohmann::json rung_json(const rung_t& rung, bool with_kbps) {
  nlohmann::json out{{"height", rung.height}, {"fps", rung.fps}};
  if (with_kbps) {
    out["kbps"] = rung.kbps;
  }
  return out;
}

nlohmann::json verdict_json(const verdict_t& verdict) {
  return {{"verdict", verdict.verdict},
          {"target", rung_json(verdict.target, false)},
          {"plays", rung_json(verdict.plays, true)},
          {"reason", limit_json(verdict.reason)}};
}

nlohmann::json host_t::status_json(goal_e goal, int height, int fps, int codec, std::int64_t unix) {
  nlohmann::json out = nlohmann::json::object();
  out["goal"] = std::string{to_string(goal)};
  {
    std::lock_guard lg{mutex_};
    const auto& m = estimator_.memory();
    const auto lower = estimator_.lower_kbps(unix);
    std::int64_t used = 0;
    for (const auto& [id, s] : sessions_) {
      if (s.facts.path != path_e::lan) {
        used += std::max(s.last.sent_kbps, 0);
      }
    }
    nlohmann::json upload = nlohmann::json::object();
    upload["state"] = std::string{to_string(estimator_.state(unix))};
    upload["capacity_kbps"] = optional_json(estimator_.capacity_kbps(unix));
    upload["at_least_kbps"] = optional_json(lower);
    upload["usable_kbps"] = estimator_.budget_kbps(unix);
    upload["reserved_kbps"] = optional_json(estimator_.reserved_kbps(unix));
    upload["used_kbps"] = used;
    upload["remote_ceiling_kbps"] = settings_.remote_ceiling_kbps;
    upload["lan_ceiling_kbps"] = settings_.lan_ceiling_kbps;
    upload["share_percent"] = settings_.share_percent;
    upload["reserve_kbps"] = settings_.reserve_kbps;
    if (m.measured_kbps) {
      upload["source"] = std::string{to_string(m.measured_source)};
      upload["measured_at"] = m.measured_at;
    } else if (lower) {
      upload["source"] = std::string{to_string(m.lower_source)};
      upload["measured_at"] = m.lower_at;
    } else {
      upload["source"] = nullptr;
      upload["measured_at"] = nullptr;
    }
    upload["recover_kbps"] = m.measured_kbps ? optional_json(m.recover_kbps) : nullptr;
    upload["netcheck_measures_upload"] = false;
    out["upload"] = std::move(upload);

    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& [id, s] : sessions_) {
      const auto& p = s.plan;
      const auto& f = s.facts;
      double overhead = 1.0;
      if (p.allowance_kbps >= 1) {
        const double wire = s.overhead.wire_kbps(p.allowance_kbps, p.rung.fps);
        overhead = round_kbps(wire * 100.0 / p.allowance_kbps) / 100.0;
      }
      sessions.push_back(
          {{"id", id},
           {"name", f.name},
           {"kind", std::string{to_string(f.kind)}},
           {"path", std::string{to_string(f.path)}},
           {"remote", p.remote},
           {"goal", std::string{to_string(f.goal)}},
           {"target", rung_json(p.target, true)},
           {"plan", rung_json(p.rung, true)},
           {"current", s.current ? rung_json(*s.current, true) : nlohmann::json(nullptr)},
           {"allowance_kbps", p.allowance_kbps},
           {"overhead", overhead},
           {"limit", limit_json(p.limit)},
           {"tier", f.tier.empty() ? nlohmann::json(nullptr) : nlohmann::json(f.tier)}});
    }
    out["sessions"] = std::move(sessions);
  }
  // Each readout takes the lock again.
  out["reference"] = {{"height", height}, {"fps", fps}, {"codec", codec_name(codec)}};
  const auto both = [&](goal_e g, int h, int r) {
    return std::pair{verdict_json(readout(g, path_e::lan, h, r, codec, kind_e::player, unix)),
                     verdict_json(readout(g, path_e::internet, h, r, codec, kind_e::player, unix))};
  };
  nlohmann::json goals = nlohmann::json::object();
  for (const auto g : {goal_e::performance, goal_e::balanced, goal_e::quality}) {
    auto [lan, internet] = both(g, height, fps);
    goals[std::string{to_string(g)}] = {{"lan", std::move(lan)}, {"internet", std::move(internet)}};
  }
  out["goals"] = std::move(goals);
  nlohmann::json targets = nlohmann::json::array();
  for (const auto& [h, r] :
       std::array<std::pair<int, int>, 4>{{{1080, 60}, {1440, 60}, {1440, 120}, {2160, 60}}}) {
    auto [lan, internet] = both(goal, h, r);
    targets.push_back(
        {{"height", h}, {"fps", r}, {"lan", std::move(lan)}, {"internet", std::move(internet)}});
  }
  out["targets"] = std::move(targets);
  return out;
}

} // namespace stream_budget
