// The administration routes over HTTPS with curl against a real engine process: the files
// they change, PIN pairing with a waiting GameStream client, the request size limits, and
// the restart through a supervisor.
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "kept_certificate.h"
#include "gamestream/tests/pairing_client_support.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> with_port(std::vector<std::string> args, int base) {
  args.insert(args.begin(), {"port=" + std::to_string(base), "bind_address=127.0.0.1"});
  return args;
}

struct routes_engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  fs::path appdata = home.path() / ".config" / "brindlow";
  test::child_process_t process;
  std::string token;
  bool ended = false;

  explicit routes_engine_t(std::vector<std::string> extra_args = {})
      : process{TF_ENGINE_PATH,
                with_port(std::move(extra_args), base),
                {"HOME=" + home.path().string(),
                 "TALLOWFEN_SUPERVISOR_PID=" + std::to_string(::getpid())},
                home.path() / "engine.out"} {
    // The host service binds its ports on threads of its own, and may still be binding when
    // the admin page says it is up.
    EXPECT_TRUE(process.wait_for_output("Configuration UI available at", 90s) &&
                test::wait_until_accepting(base, 90s) && test::wait_until_accepting(base - 5, 90s))
        << process.output();
    token = test::read_text(appdata / "app_token");
  }
  ~routes_engine_t() {
    if (ended) {
      return;
    }
    process.signal(SIGINT);
    process.wait(60s);
  }
  // As the desktop app: its token, JSON bodies.
  std::string curl(const std::string& method, const std::string& path,
                   const std::string& body = {}) {
    std::string args = "curl -sk -i -X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) {
      args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    }
    return test::shell_output(args + api + path + " 2>&1");
  }
};

TEST(confighttp_routes_e2e, apps_config_and_restart_over_https) {
  routes_engine_t engine;
  ASSERT_EQ(engine.token.size(), 64u);
  const auto apps_file = engine.appdata / "apps.json";

  auto out = engine.curl("POST", "/api/apps", R"({"index":-1,"name":"Zed","cmd":"true"})");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(test::contains(out, R"({"status":true})")) << out;
  out = engine.curl("POST", "/api/apps", R"({"index":-1,"name":"Alpha"})");
  EXPECT_TRUE(test::contains(test::read_text(apps_file), "\"name\": \"Zed\""))
      << test::read_text(apps_file);
  out = engine.curl("GET", "/api/apps");
  EXPECT_TRUE(test::contains(out, R"("name":"Alpha")")) << out;
  // The stored commands stay out of the log that /api/logs serves.
  EXPECT_FALSE(test::contains(engine.process.output(), "\"cmd\": \"true\""));

  out = engine.curl("DELETE", "/api/apps/99");
  EXPECT_TRUE(test::contains(out, "out of range, max index is")) << out;
  const auto before = test::read_text(apps_file);
  const auto alpha = before.find("Alpha") < before.find("Zed") ? 0 : 1;
  out = engine.curl("DELETE", "/api/apps/" + std::to_string(alpha));
  EXPECT_TRUE(test::contains(out, "\"result\":\"application " + std::to_string(alpha) + " deleted\""))
      << out;
  EXPECT_FALSE(test::contains(test::read_text(apps_file), "Alpha"));
  EXPECT_TRUE(test::contains(test::read_text(apps_file), "Zed"));

  const auto conf = engine.appdata / "brindlow.conf";
  out = engine.curl("POST", "/api/config", R"({"min_log_level":"info","locale":"de"})");
  EXPECT_TRUE(test::contains(out, "\"instance_id\":")) << out;
  EXPECT_EQ(test::read_text(conf), "locale = de\nmin_log_level = info\n");
  out = engine.curl("POST", "/api/config", R"({"locale":"de\nport = 1"})");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 400")) << out;
  EXPECT_EQ(test::read_text(conf), "locale = de\nmin_log_level = info\n");
  out = engine.curl("GET", "/api/config");
  EXPECT_TRUE(test::contains(out, R"("locale":"de")")) << out;

  out = engine.curl("GET", "/api/browse?path=" + engine.appdata.string());
  EXPECT_TRUE(test::contains(out, R"("name":"apps.json")")) << out;
  out = engine.curl("GET", "/api/virtual-input/status");
  EXPECT_TRUE(test::contains(out, R"("vigembus":{)")) << out;
  out = engine.curl("GET", "/api/pin");
  EXPECT_TRUE(test::contains(out, R"({"pairings":[]})")) << out;

  // Restart: 202 with the instance id, then the engine leaves with 212 for its supervisor.
  out = engine.curl("POST", "/api/restart");
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 202")) << out;
  EXPECT_TRUE(test::contains(out, R"("restarting":true)")) << out;
  const auto code = engine.process.wait(60s);
  engine.ended = code.has_value();
  EXPECT_EQ(code, 212) << engine.process.output();
  EXPECT_TRUE(test::contains(engine.process.output(), "Restart: acknowledged, restarting the engine"));
}

// The operator answers a waiting GameStream client through the route; while the route waits
// for the client's last step, the desktop app's lease is still served.
TEST(confighttp_routes_e2e, pin_pairs_a_waiting_client_while_the_lease_is_served) {
  // The host service's wait for the client's last step outlasts any slow run.
  routes_engine_t engine{{"ping_timeout=120000"}};
  const auto cert = engine.home.path() / "player.pem";
  const auto key = engine.home.path() / "player.key";
  ASSERT_TRUE(test::kept_certificate("player", key, cert));
  const auto cert_pem = test::read_text(cert);
  const auto key_pem = test::read_text(key);
  ASSERT_FALSE(cert_pem.empty());
  const auto http_base = "http://127.0.0.1:" + std::to_string(engine.base);

  const auto salt = pairing_test::random_bytes(16);
  auto held =
      pairing_test::step1(http_base, "c0ffee", cert_pem, pairing_test::hex(salt), "Living-Room");
  std::string id;
  for (int i = 0; i < 1200 && id.empty() && held.wait_for(0s) != std::future_status::ready;
       ++i) {
    const auto out = engine.curl("GET", "/api/pin");
    const auto at = out.find(R"("id":")");
    if (at != std::string::npos && test::contains(out, R"("name":"Living-Room")")) {
      id = out.substr(at + 6, 32);
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_EQ(id.size(), 32u) << engine.process.output();

  auto answered = std::async(std::launch::async, [&] {
    return engine.curl("POST", "/api/pin",
                       R"({"pairing_id":")" + id +
                           R"(","pin":"4821","name":"Sofa Player","permissions":223})");
  });
  // The PIN reached the client, so the route's handler now waits for the client's last step.
  const auto r1 = held.get();
  ASSERT_EQ(pairing_test::status_of(r1), 200) << r1.body;
  const auto server_cert =
      pairing_test::unhex(pairing_test::xml(r1).get<std::string>("root.plaincert"));

  const auto lease = test::shell_output("/usr/bin/python3 " + std::string{TF_SOURCE_DIR} +
                         "/src/engine/tests/lease_client.py " + std::to_string(engine.base + 1) +
                         " " + (engine.appdata / "app_token").string() + " beat 2>&1");
  EXPECT_TRUE(test::contains(lease, "handshake HTTP/1.1 101 Switching Protocols")) << lease;
  EXPECT_TRUE(test::contains(lease, "pong True engine ping True")) << lease;
  // The waiting PIN call holds no worker: the other routes answer meanwhile.
  EXPECT_TRUE(test::contains(engine.curl("GET", "/api/config"), "HTTP/1.1 200"));
  EXPECT_TRUE(test::contains(engine.curl("GET", "/api/apps"), "HTTP/1.1 200"));
  EXPECT_TRUE(test::contains(engine.curl("GET", "/api/pin"), "HTTP/1.1 200"));
  EXPECT_NE(answered.wait_for(0s), std::future_status::ready);

  const auto aes_key = pairing_test::sha256(salt + "4821").substr(0, 16);
  EXPECT_TRUE(
      pairing_test::steps_2_to_4(http_base, "c0ffee", cert_pem, key_pem, aes_key, server_cert));
  const auto out = answered.get();
  EXPECT_TRUE(test::contains(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(test::contains(out, R"({"status":true})")) << out;

  const auto clients = engine.curl("GET", "/api/clients/list");
  EXPECT_TRUE(test::contains(clients, R"("name":"Sofa Player")")) << clients;
  EXPECT_TRUE(test::contains(clients, R"("permissions":223)")) << clients;
  // The new certificate is paired: the client's step 5 over HTTPS succeeds.
  const auto step5 =
      pairing_test::get("https://127.0.0.1:" + std::to_string(engine.base - 5) +
                            "/pair?uniqueid=c0ffee&devicename=t&updateState=1&phrase=pairchallenge",
                        cert.string(), key.string());
  EXPECT_EQ(pairing_test::xml(step5).get<int>("root.paired", -1), 1) << step5.body;
}

// Heads over 16 KiB are cut off before any route or authentication runs. A body is read
// only after its head passed authentication: without credentials the answer comes from the
// head alone (a fresh engine has no web user, so it sends the client to /welcome), whatever
// the body's size; the desktop app's body over 8 MiB is refused with 413 from its head.
TEST(confighttp_routes_e2e, oversized_requests_are_cut_off_before_authentication) {
  routes_engine_t engine;
  const auto body_file = engine.home.path() / "body.bin";
  const struct {
    const char* what;
    std::size_t head_fill;
    std::size_t body;
    bool app;
    const char* reply; // nullptr: cut off without a reply
  } cases[] = {
      {"head of 12 KiB", 12 * 1024, 0, false, "HTTP/1.1 307"},
      {"head over 16 KiB", 17 * 1024, 0, false, nullptr},
      {"body of 8 MiB without credentials", 0, 8 * 1024 * 1024, false, "HTTP/1.1 307"},
      {"body over 8 MiB without credentials", 0, 8 * 1024 * 1024 + 1, false, "HTTP/1.1 307"},
      {"body of 8 MiB from the app", 0, 8 * 1024 * 1024, true, "HTTP/1.1 400"},
      {"body over 8 MiB from the app", 0, 8 * 1024 * 1024 + 1, true, "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    std::string command = "curl -sk -i -X POST -H 'Expect:' -H 'Content-Type: application/json' ";
    if (c.head_fill > 0) {
      command += "-H 'X-Fill: " + std::string(c.head_fill, 'a') + "' ";
    }
    if (c.app) {
      command += "-H 'X-Tallowfen-App-Token: " + engine.token + "' ";
    }
    if (c.body > 0) {
      std::ofstream{body_file, std::ios::binary | std::ios::trunc} << std::string(c.body, 'a');
      command += "--data-binary @" + body_file.string() + " ";
    }
    const auto out = test::shell_output(command + engine.api + "/api/apps 2>&1");
    if (c.reply) {
      EXPECT_TRUE(test::contains(out, c.reply)) << c.what << ": " << out.substr(0, 300);
    } else {
      EXPECT_FALSE(test::contains(out, "HTTP/1.1")) << c.what << ": " << out.substr(0, 300);
    }
  }
  // The server goes on answering.
  EXPECT_TRUE(test::contains(engine.curl("GET", "/api/apps"), "HTTP/1.1 200"));
}

} // namespace
