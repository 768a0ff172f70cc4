// A fresh engine tells clients its display's size before anything was captured: on an X
// desktop of its own and on its synthetic display, its first /serverinfo carries it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>

#include "child_process.h"
#include "engine_host.h"
#include "x_session.h"

namespace {

std::optional<int> element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex{"<" + name + ">([0-9]+)</" + name + ">"})) {
    return std::nullopt;
  }
  return std::stoi(m[1].str());
}

struct display_case_t {
  const char* what;
  int width; // 0: the engine's synthetic display
  int height;
};

void PrintTo(const display_case_t& c, std::ostream* out) {
  *out << c.what;
}

class serverinfo_display_e2e : public ::testing::TestWithParam<display_case_t> {};

TEST_P(serverinfo_display_e2e, a_fresh_engine_gives_its_display_size) {
  const auto& c = GetParam();
  std::optional<tf::testsupport::x_session_t> x;
  test::engine_host_t host{TF_ENGINE_PATH};
  if (c.width > 0) {
    x.emplace(tf::testsupport::x_session_t::options_t{.width = c.width, .height = c.height});
    ASSERT_TRUE(x->ok()) << x->error();
    host.set_display(x->display());
  }
  host.pair_client("player");
  ASSERT_TRUE(host.start()) << host.output();
  // The synthetic display's size is the one the engine lists.
  const int width = c.width > 0 ? c.width : 1920;
  const int height = c.height > 0 ? c.height : 1080;

  const auto http = test::shell_output("curl -s --max-time 60 http://127.0.0.1:" +
                                       std::to_string(host.http_port()) + "/serverinfo 2>&1");
  EXPECT_EQ(element(http, "TallowfenDisplayWidth"), width) << http;
  EXPECT_EQ(element(http, "TallowfenDisplayHeight"), height) << http;
  const auto https = test::shell_output(
      "curl -sk --max-time 60 --cert " + host.client_cert().string() + " --key " +
      host.client_key().string() + " 'https://127.0.0.1:" + std::to_string(host.https_port()) +
      "/serverinfo?uniqueid=0123456789ABCDEF' 2>&1");
  EXPECT_EQ(element(https, "TallowfenDisplayWidth"), width) << https;
  EXPECT_EQ(element(https, "TallowfenDisplayHeight"), height) << https;
  // The budget plans a new stream for that display's height.
  EXPECT_TRUE(test::contains(https, "<TallowfenBudgetBalanced>")) << https;
}

INSTANTIATE_TEST_SUITE_P(displays, serverinfo_display_e2e,
                         ::testing::Values(display_case_t{"synthetic", 0, 0},
                                           display_case_t{"x_desktop", 1600, 900}),
                         [](const auto& info) { return std::string{info.param.what}; });

} // namespace
