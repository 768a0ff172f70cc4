// The Settings tab in headless Chromium against our engine as built: the engine (private home,
// free loopback ports) is started here, the page and its engine proxy by settings_engine.mjs
// under node's test runner. Browser, proxy and engine share one loopback-only network namespace
// where the test may make one.
#include "child_process.h"
#include "engine_host.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

} // namespace

TEST(app_web, settings_against_the_engine_as_built) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // Where a namespace of its own is not allowed, everything binds 127.0.0.1 only.
  test::enter_loopback_namespace();
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();

  const auto config_file = engine.appdata() / "brindlow.conf";
  test::child_process_t page{
      TF_NODE_PATH,
      {"--test", std::string{TF_SOURCE_DIR} + "/src/app/web_tests/engine/settings_engine.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_WEB_SERVER=" + std::string{TF_WEB_SERVER_PATH},
       "TF_ENGINE_API_PORT=" + std::to_string(engine.local_api_port()),
       "TF_ENGINE_TOKEN_FILE=" + (engine.appdata() / "app_token").string(),
       "TF_ENGINE_CERT_FILE=" + (engine.appdata() / "credentials" / "cacert.pem").string(),
       "TF_ENGINE_CONFIG_FILE=" + config_file.string()},
      engine.home() / "page.out"};
  const auto status = page.wait(150s);
  if (!status) {
    page.signal(SIGTERM);
    page.wait(10s);
  }
  const auto report = [&] { return page.output() + "\n--- engine ---\n" + engine.output(); };
  ASSERT_TRUE(status.has_value()) << "the page test did not finish\n" << report();
  EXPECT_EQ(*status, 0) << report();
  EXPECT_NE(page.output().find("# pass 1"), std::string::npos) << report();
  // The page's Restart now reached the engine, which started over in place.
  EXPECT_NE(engine.output().find("Restart: acknowledged"), std::string::npos) << report();
}
