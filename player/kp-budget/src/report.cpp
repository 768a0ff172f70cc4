#include "kp_budget/report.h"

#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace kestrove_player::budget {
namespace {

struct NamedRatio {
  int width, height;
};
// Tested in this order: the first within 3% names the aspect.
constexpr std::array<NamedRatio, 9> named_ratios{
    {{32, 9}, {21, 9}, {16, 9}, {16, 10}, {4, 3}, {3, 2}, {5, 4}, {1, 1}, {9, 16}}};

nlohmann::json positive_or_null(std::int32_t value) { return value >= 1 ? nlohmann::json(value) : nlohmann::json(); }

nlohmann::json text_or_null(const char* text) { return *text ? nlohmann::json(text) : nlohmann::json(); }

nlohmann::json picture(std::int32_t width, std::int32_t height, std::int32_t fps, std::int32_t kbps) {
  return {{"width", width}, {"height", height}, {"fps", fps}, {"bitrate_kbps", kbps}};
}

} // namespace

const char* limit_text(std::uint8_t limit) {
  switch (limit) {
  case pc_upload: return "pc_upload";
  case connection: return "connection";
  case screen: return "screen";
  case ceiling: return "ceiling";
  case client_cap: return "client_cap";
  case network: return "network";
  case host: return "host";
  case encoder: return "encoder";
  case auto_internet: return "auto_internet";
  case decoder: return "decoder";
  default: return "";
  }
}

const char* goal_text(std::uint8_t goal) {
  switch (goal) {
  case performance: return "performance";
  case quality: return "quality";
  default: return "balanced";
  }
}

const char* path_text(std::uint8_t path) {
  switch (path) {
  case lan: return "lan";
  case relay: return "relay";
  case tcp: return "tcp";
  default: return "internet";
  }
}

std::string aspect_name(double aspect) {
  if (!(aspect > 0)) return {};
  for (const NamedRatio& r : named_ratios) {
    const double value = static_cast<double>(r.width) / r.height;
    if (std::abs(aspect - value) <= 0.03 * value) return std::to_string(r.width) + ":" + std::to_string(r.height);
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f:1", aspect);
  return text;
}

std::string aspect_reason(ViewName view, double source_aspect, double screen_aspect) {
  if (view != ViewName::fit || !(source_aspect > 0) || !(screen_aspect > 0)) return {};
  if (!(std::abs(source_aspect - screen_aspect) > 0.02 * screen_aspect)) return {};
  return "Fit \u00b7 " + aspect_name(source_aspect) + " source on " + aspect_name(screen_aspect) + " screen";
}

nlohmann::json budget_json(const BudgetReport& r) {
  const Plan& p = r.plan;
  const HostBudget& h = r.host;
  nlohmann::json out = nlohmann::json::object();
  out["goal"] = goal_text(r.goal);
  out["goal_source"] = r.goal_from_host ? "host" : "player";
  out["view"] = r.view == ViewName::fit ? nlohmann::json("fit") : r.view == ViewName::fill ? nlohmann::json("fill") : nlohmann::json();
  out["view_auto"] = r.view_auto;
  out["source_aspect"] = r.source_aspect > 0 ? nlohmann::json(aspect_name(r.source_aspect)) : nlohmann::json();
  out["screen_aspect"] = r.screen_aspect > 0 ? nlohmann::json(aspect_name(r.screen_aspect)) : nlohmann::json();
  nlohmann::json detail;
  if (p.limit == screen) {
    std::string reason = aspect_reason(r.view, r.source_aspect, r.screen_aspect);
    if (!reason.empty()) detail = std::move(reason);
  }
  out["limit_detail"] = std::move(detail);
  out["path"] = h.present ? nlohmann::json(path_text(h.path)) : nlohmann::json();
  out["limit"] = text_or_null(limit_text(p.limit));
  out["requested_fps"] = r.requested_fps;
  out["source_fps"] = positive_or_null(r.source_fps);
  out["effective_fps"] = positive_or_null(r.effective_fps);
  nlohmann::json fps_limit;
  if (h.present && h.fps > 0 && h.fps < p.plays_fps) {
    if (h.limit == encoder) fps_limit = "encoder";
    else if (h.limit == host) fps_limit = "host";
  }
  out["fps_limit"] = std::move(fps_limit);
  out["max_kbps"] = positive_or_null(p.ceiling_kbps);
  out["host_max_kbps"] = h.present && h.max_kbps > 0 ? nlohmann::json(h.max_kbps) : nlohmann::json();
  out["connection_kbps"] = positive_or_null(r.connection_kbps);
  out["upload_kbps"] = h.present && h.upload_kbps >= 1 ? nlohmann::json(h.upload_kbps) : nlohmann::json();
  out["reserved_kbps"] = h.present && h.upload_kbps > 0 ? nlohmann::json(h.reserved_kbps) : nlohmann::json();
  out["viable"] = p.viable;
  out["target"] = picture(r.target_width, p.target_height, p.target_fps, p.target_kbps);
  out["plays"] = picture(r.plays_width, p.plays_height, p.plays_fps, p.plays_kbps);
  return out;
}

} // namespace kestrove_player::budget
