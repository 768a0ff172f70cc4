#pragma once
// An invite as the engine's invites file keeps it, made a minute ago and good for an hour: a
// watch invite, or one whose guests may point and draw and do nothing else.

#include <child_process.h>
#include <engine_host.h>
#include <nlohmann/json.hpp>

#include <string>

namespace test {

enum class invite_rights_t { watch, point_draw };

inline nlohmann::json invite_record(const std::string& id, const std::string& label,
                                    const std::string& token, int max_viewers, bool approval,
                                    invite_rights_t rights = invite_rights_t::watch) {
  const auto now = unix_seconds();
  nlohmann::json record{{"id", id},
                        {"label", label},
                        {"token_sha256", engine_host_t::token_sha256(token)},
                        {"created", now - 60},
                        {"expires", now + 3600},
                        {"max_viewers", max_viewers}};
  if (rights == invite_rights_t::point_draw) {
    record["permissions"] = {{"gamepad", false},
                             {"keyboard", false},
                             {"mouse", false},
                             {"keyboard_as_controller", false},
                             {"point_draw", true}};
  } else {
    record["role"] = "watch";
  }
  record["require_approval"] = approval;
  return record;
}

} // namespace test
