#include <gtest/gtest.h>

#include "entry_handler.h"
#include "net/network.h"

TEST(entry_handler, launch_ui_url_uses_the_local_api_port) {
  auto base = "https://" + net::get_bind_address_url_host() + ":" + std::to_string(net::map_port(1));
  EXPECT_EQ(get_launch_ui_url(), base);
  EXPECT_EQ(get_launch_ui_url("/pin"), base + "/pin");
  EXPECT_EQ(net::map_port(1), 47990); // default base port 47989 + 1
}

TEST(entry_handler, command_table_lists_creds_help_version_in_order) {
  std::vector<std::string> names;
  for (auto& [name, _] : cmd_to_func) {
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"creds", "help", "version"}));
}
