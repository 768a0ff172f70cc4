// The command router: the seven indicator names, exactly, go to the indicator's handler.

#include "host/router.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandRouter, TheSevenIndicatorNamesGoToTheIndicatorHandler) {
  std::vector<std::string> indicator;
  std::vector<std::string> main;
  const auto route = host::command_router(
      [&](const webshell::App&, webshell::Invoke call, webshell::InvokeResponder) {
        indicator.push_back(call.command);
      },
      [&](const webshell::App&, webshell::Invoke call, webshell::InvokeResponder) {
        main.push_back(call.command);
      });
  const webshell::App app{nullptr};
  const std::vector<std::string> to_indicator = {
      "indicator_state",        "indicator_layout", "indicator_drag", "indicator_open_people",
      "indicator_stop_sharing", "indicator_draw",   "indicator_clear_marks"};
  const std::vector<std::string> to_main = {
      "window_close", "indicator",       "indicator_",      "indicator_states",
      "Indicator_state", "indicator_draw ", "xindicator_draw", "", "shell_state"};
  for (const auto& name : to_indicator) {
    route(app, webshell::Invoke{.label = "indicator", .command = name},
          webshell::InvokeResponder{nullptr});
  }
  for (const auto& name : to_main) {
    route(app, webshell::Invoke{.label = "main", .command = name},
          webshell::InvokeResponder{nullptr});
  }
  EXPECT_EQ(indicator, to_indicator);
  EXPECT_EQ(main, to_main);
}

} // namespace
