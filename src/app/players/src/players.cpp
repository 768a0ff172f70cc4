#include "players/players.h"

#include "core/files.h"
#include "core/json_value.h"

namespace players {

PlayersRecord parse_players_record(std::string_view text) {
  namespace json = core::json;
  const auto value = json::parse(text);
  const auto* object = value ? value->object() : nullptr;
  if (object == nullptr) {
    return {};
  }
  PlayersRecord record;
  bool duplicate = false;
  bool broken = false;
  auto text_of = [&](std::string_view name, std::string& out) {
    if (const auto* member = json::find_once(*object, name, duplicate)) {
      if (const auto* s = member->string()) {
        out = *s;
      } else {
        broken = true;
      }
    }
  };
  auto optional_text = [&](std::string_view name, std::optional<std::string>& out) {
    if (const auto* member = json::find_once(*object, name, duplicate); member && !member->is_null()) {
      if (const auto* s = member->string()) {
        out = *s;
      } else {
        broken = true;
      }
    }
  };
  text_of("check_key", record.check_key);
  optional_text("check_failed", record.check_failed);
  text_of("build", record.build);
  if (const auto* falls = json::find_once(*object, "falls", duplicate)) {
    if (auto n = falls->unsigned_number(UINT32_MAX)) {
      record.falls = static_cast<std::uint32_t>(*n);
    } else {
      broken = true;
    }
  }
  optional_text("last_fall", record.last_fall);
  if (duplicate || broken) {
    return {};
  }
  return record;
}

PlayersRecord load_players_record(const std::filesystem::path& path) {
  const auto text = core::read_file(path);
  return text ? parse_players_record(*text) : PlayersRecord{};
}

void startup_check(const webshell::App&) {}

void startup_check(const webshell::App&, Kind) {}

} // namespace players
