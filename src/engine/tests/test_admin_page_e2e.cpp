// The administration page in headless Chromium against a real engine: the browser, the
// engine and the GameStream client share one loopback-only network namespace. The page
// creates the account, pairs the client by its PIN, adds an app (seen in the client's
// /applist), saves an option (seen in the configuration file) and unpairs the client.
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "child_process.h"
#include "kept_certificate.h"
#include "gamestream/tests/pairing_client_support.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

} // namespace

TEST(admin_page_e2e, operator_pairs_adds_an_app_changes_an_option_and_unpairs) {
  if (!fs::exists(TF_CHROMIUM_PATH) || !fs::exists(TF_NODE_PATH)) {
    GTEST_SKIP() << "chromium or node is missing";
  }
  // Where a namespace of its own is not allowed, everything binds 127.0.0.1 only.
  test::enter_loopback_namespace();
  test::temp_dir_t home;
  const int base = test::free_base_port();
  const auto appdata = home.path() / ".config" / "brindlow";
  test::child_process_t engine{TF_ENGINE_PATH,
                               {"port=" + std::to_string(base), "bind_address=127.0.0.1",
                                "ping_timeout=120000"},
                               {"HOME=" + home.path().string(),
                                "TALLOWFEN_SUPERVISOR_PID=" + std::to_string(::getpid())},
                               home.path() / "engine.out"};
  // The host service may still be binding its ports when the admin page says it is up.
  ASSERT_TRUE(engine.wait_for_output("Configuration UI available at", 90s) &&
              test::wait_until_accepting(base, 90s) && test::wait_until_accepting(base - 5, 90s))
      << engine.output();

  const fs::path artefacts = TF_ARTEFACTS_DIR;
  fs::remove_all(artefacts);
  const auto go_file = home.path() / "go";
  test::child_process_t page{
      TF_NODE_PATH,
      {std::string{TF_SOURCE_DIR} + "/src/engine/tests/web/admin_page_driver.mjs"},
      {"NODE_PATH=/usr/share/nodejs", "TF_CHROMIUM=" + std::string{TF_CHROMIUM_PATH},
       "TF_ADMIN_URL=https://127.0.0.1:" + std::to_string(base + 1),
       "TF_ARTEFACTS=" + artefacts.string(), "TF_GO_FILE=" + go_file.string()},
      home.path() / "page.out"};
  const auto failed = [&] { return page.output() + "\n--- engine ---\n" + engine.output(); };
  ASSERT_TRUE(page.wait_for_output("READY_TO_PAIR", 60s)) << failed();

  // The GameStream client asks to pair and waits for the PIN typed into the page.
  const auto cert = home.path() / "player.pem";
  const auto key = home.path() / "player.key";
  ASSERT_TRUE(test::kept_certificate("player", key, cert));
  const auto cert_pem = test::read_text(cert);
  const auto key_pem = test::read_text(key);
  const auto http_base = "http://127.0.0.1:" + std::to_string(base);
  const auto salt = pairing_test::random_bytes(16);
  auto held =
      pairing_test::step1(http_base, "5eedcafe", cert_pem, pairing_test::hex(salt), "Den-Deck");
  const auto r1 = held.get();
  ASSERT_EQ(pairing_test::status_of(r1), 200) << r1.body << failed();
  const auto server_cert =
      pairing_test::unhex(pairing_test::xml(r1).get<std::string>("root.plaincert"));
  const auto aes_key = pairing_test::sha256(salt + "4821").substr(0, 16);
  ASSERT_TRUE(
      pairing_test::steps_2_to_4(http_base, "5eedcafe", cert_pem, key_pem, aes_key, server_cert))
      << failed();

  ASSERT_TRUE(page.wait_for_output("APP_ADDED", 120s)) << failed();
  const auto https = "https://127.0.0.1:" + std::to_string(base - 5);
  const auto apps = pairing_test::get(https + "/applist?uniqueid=5eedcafe", cert.string(),
                                      key.string());
  EXPECT_TRUE(contains(apps.body, ">Quillboard<")) << apps.body;
  const auto apps_file = test::read_text(appdata / "apps.json");
  EXPECT_TRUE(contains(apps_file, R"("do": "echo before")")) << apps_file;
  EXPECT_TRUE(contains(apps_file, R"("undo": "echo after")")) << apps_file;
  EXPECT_TRUE(contains(apps_file, "covers/quillboard.png")) << apps_file;
  std::ofstream{go_file} << "go\n";

  const auto code = page.wait(180s);
  EXPECT_EQ(code, 0) << failed();
  EXPECT_TRUE(contains(page.output(), "DONE")) << failed();
  const auto conf = test::read_text(appdata / "brindlow.conf");
  EXPECT_TRUE(contains(conf, "brindlow_name = Den Host")) << conf;
  EXPECT_TRUE(contains(conf, "audio_exclude_apps = [Inkpad, Loomer]")) << conf;
  // Unpaired in the page: the client's certificate no longer opens the app list.
  const auto after = pairing_test::get(https + "/applist?uniqueid=5eedcafe", cert.string(),
                                       key.string());
  EXPECT_FALSE(contains(after.body, ">Quillboard<")) << after.body;
  for (const char* view : {"welcome", "paired", "apps", "config", "clients", "logs", "status"}) {
    EXPECT_TRUE(fs::exists(artefacts / (std::string{view} + ".png"))) << view;
  }
  engine.signal(SIGINT);
  engine.wait(60s);
}
