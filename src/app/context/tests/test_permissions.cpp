// The permission table: the catalogue, the three grants as resolved, glob matching and the
// decision for one call.

#include "context/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using context::command_allowed;

TEST(Permissions, EveryAppCommandHasAnAllowAndADenyPermission) {
  const auto& commands = context::app_commands();
  ASSERT_EQ(commands.size(), 87u);
  EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), 87u);
  const auto& app = context::permission_catalogue().front();
  EXPECT_EQ(app.name, "app");
  EXPECT_TRUE(app.default_set.empty());
  ASSERT_EQ(app.permissions.size(), 174u);
  const auto find = [&](const std::string& id) {
    return std::find_if(app.permissions.begin(), app.permissions.end(),
                        [&](const auto& p) { return p.identifier == id; });
  };
  for (const auto& command : commands) {
    const auto allow = find(context::permission_identifier(command, true));
    const auto deny = find(context::permission_identifier(command, false));
    ASSERT_NE(allow, app.permissions.end()) << command;
    ASSERT_NE(deny, app.permissions.end()) << command;
    EXPECT_EQ(allow->allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow->deny.empty());
    EXPECT_EQ(deny->deny, std::vector<std::string>{command});
    EXPECT_TRUE(deny->allow.empty());
  }
  EXPECT_EQ(context::permission_identifier("account_delete", true), "allow-account-delete");
  EXPECT_EQ(context::permission_identifier("indicator_clear_marks", false),
            "deny-indicator-clear-marks");
}

TEST(Permissions, ThreeGrantsResolveToEveryCommandOnce) {
  const auto& grants = context::grants();
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(grants[0].name, "launcher");
  EXPECT_EQ(grants[0].window, "main");
  EXPECT_EQ(grants[0].permissions.size(), 80u);
  EXPECT_EQ(grants[1].name, "indicator");
  EXPECT_EQ(grants[1].window, "indicator");
  EXPECT_EQ(grants[1].permissions.size(), 7u);
  EXPECT_EQ(grants[2].name, "squad");
  EXPECT_EQ(grants[2].window, "squad-*");
  EXPECT_EQ(grants[2].permissions,
            (std::vector<std::string>{"allow-clips-call", "allow-squad-call"}));

  const auto& resolved = context::resolved_grants();
  ASSERT_EQ(resolved.size(), 87u);
  for (const auto& [command, entries] : resolved) {
    const bool twice = command == "clips_call" || command == "squad_call";
    ASSERT_EQ(entries.size(), twice ? 2u : 1u) << command;
    for (const auto& entry : entries) {
      EXPECT_TRUE(entry.local_only);
      EXPECT_EQ(entry.windows.size(), 1u);
      EXPECT_TRUE(entry.webviews.empty());
    }
    if (twice) {
      EXPECT_EQ(entries[0].windows[0], "main");
      EXPECT_EQ(entries[1].windows[0], "squad-*");
    }
  }
  for (const auto& command : context::app_commands()) {
    EXPECT_TRUE(resolved.count(command)) << command;
  }
}

TEST(Permissions, GlobsMatchWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},       {"main", "main2", false},       {"main", "Main", false},
      {"squad-*", "squad-", true},  {"squad-*", "squad-a_b-9", true}, {"squad-*", "squad", false},
      {"squad-*", "xsquad-1", false}, {"*", "", true},             {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},     {"*-*", "join-3", true},        {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context::glob_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
  }
}

TEST(Permissions, DecisionsForCallsFromEachWindow) {
  struct Case {
    const char* label;
    bool local;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, "shell_state", true},
      {"main", false, "shell_state", false},
      {"main", true, "indicator_state", false},
      {"indicator", true, "indicator_state", true},
      {"indicator", true, "shell_state", false},
      {"squad-x1", true, "squad_call", true},
      {"squad-x1", true, "clips_call", true},
      {"squad-x1", true, "squad_open", false},
      {"main", true, "squad_open", true},
      {"panel", true, "shell_state", false},
      {"join-3", true, "shell_state", false},
      {"main", true, "window_show", false},
      {"main", true, "Shell_state", false},
      {"main", true, "plugin:opener|open_url", false},
      {"main", true, "plugin:dialog|confirm", false},
      {"other", true, "clips_call", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_allowed(c.label, c.local, c.command), c.allowed)
        << c.label << " " << c.command;
  }
}

} // namespace
