// The main command table without a window system: its names against the permission table,
// the wrapper's argument texts and both guard spellings, as (label, name, arguments) cases.

#include "commands/commands.h"
#include "commands/table.h"
#include "context/permissions.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using nlohmann::json;

TEST(CommandTable, HoldsExactlyTheMainWindowsCommands) {
  std::set<std::string> granted;
  for (const auto& name : context::app_commands()) {
    if (name.rfind("indicator_", 0) != 0) {
      granted.insert(name);
    }
  }
  std::set<std::string> table;
  std::size_t sync = 0;
  for (const auto& shape : commands::main_table()) {
    table.insert(std::string{shape.name});
    sync += shape.kind == commands::Kind::sync ? 1 : 0;
  }
  EXPECT_EQ(commands::main_table().size(), 80U);
  EXPECT_EQ(table, granted);
  EXPECT_EQ(sync, 23U);
  // Matched byte for byte: no case folding, no trimming.
  EXPECT_NE(commands::find_command("shell_state"), nullptr);
  EXPECT_EQ(commands::find_command("Shell_state"), nullptr);
  EXPECT_EQ(commands::find_command("shell_state "), nullptr);
  EXPECT_EQ(commands::find_command("indicator_state"), nullptr);
}

TEST(CommandTable, ReadsCamelCaseArgumentsThenGuardsTheWindow) {
  struct case_t {
    const char* label;
    const char* name;
    const char* args;
    json expected; // the arguments read, or the answer text
  };
  const std::vector<case_t> cases{
      {"main", "host_fix", "{}", "command host_fix missing required key action"},
      {"main", "host_fix", R"({"action": 3})",
       "invalid args `action` for command `host_fix`: invalid type: number, expected a string"},
      {"main", "host_fix", R"({"action": ""})", {{"action", ""}}},
      {"other", "host_fix", R"({"action": ""})", "not allowed from this window"},
      // Arguments are read before the guard.
      {"other", "host_fix", "{}", "command host_fix missing required key action"},
      {"main", "join_confirm", R"({"id": "j", "replace_identity": true})",
       "command join_confirm missing required key replaceIdentity"},
      {"main", "join_confirm", R"({"id": "j", "replaceIdentity": true})",
       {{"id", "j"}, {"replaceIdentity", true}}},
      {"main", "engine_call", R"({"method": "GET", "path": "/api/x", "body": null})",
       {{"method", "GET"}, {"path", "/api/x"}}},
      {"main", "engine_call", R"({"method": "GET", "path": "/api/x", "body": [1]})",
       {{"method", "GET"}, {"path", "/api/x"}, {"body", {1}}}},
      {"main", "invite_send", R"({"computerId": "c", "friendIds": ["a", 2]})",
       "invalid args `friendIds` for command `invite_send`: invalid type: array, expected a "
       "sequence of strings"},
      {"main", "guest_set_coach", R"({"guestId": "g"})", {{"guestId", "g"}}},
      {"main", "hosting_set", R"({"enabled": "yes"})",
       "invalid args `enabled` for command `hosting_set`: invalid type: string, expected a "
       "boolean"},
      {"indicator", "shell_state", "{}", "not allowed from this window"},
      {"squad-7", "prefs_set", R"({"prefs": {}})", "not allowed from this window"},
      // These check their window in their own bodies.
      {"squad-7", "clips_call", R"({"operation": "list"})", {{"operation", "list"}}},
      {"squad-7", "squad_call", R"({"operation": "get"})", {{"operation", "get"}}},
      {"squad-7", "watch_always", R"({"friendId": "f"})", {{"friendId", "f"}}},
  };
  for (const auto& c : cases) {
    const auto* shape = commands::find_command(c.name);
    ASSERT_NE(shape, nullptr) << c.name;
    const auto admitted = commands::admit(*shape, c.label, c.args);
    const json got = std::holds_alternative<std::string>(admitted)
                         ? json(std::get<std::string>(admitted))
                         : std::get<json>(admitted);
    EXPECT_EQ(got, c.expected) << c.label << " " << c.name << " " << c.args;
  }
  const auto* raw = commands::find_command("player_clip_save");
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->raw);
  EXPECT_EQ(std::get<json>(commands::admit(*raw, "main", "")), json::object());
}

TEST(CommandTable, BodiesOfThisModuleAreOffered) {
  for (const char* name : {"host_status", "host_retry", "host_fix", "take_pending_link",
                           "shell_state", "join_cancel", "hosting_set", "engine_call",
                           "prefs_set", "account_overview", "sessions_revoke_others", "window_state",
                           "open_url", "player_clip_read"}) {
    EXPECT_TRUE(commands::has_body(name)) << name;
  }
  EXPECT_FALSE(commands::has_body("devices_lists"));
}

} // namespace
