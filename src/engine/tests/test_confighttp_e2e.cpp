// The engine's local API as a client sees it: curl over HTTPS on the base port + 1 and a
// desktop app's lease WebSocket (a raw client in Python), against a real engine process.
#include <filesystem>
#include <gtest/gtest.h>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

struct engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  test::child_process_t process{TF_ENGINE_PATH,
                                {"port=" + std::to_string(base), "bind_address=127.0.0.1"},
                                {"HOME=" + home.path().string()},
                                home.path() / "engine.out"};
  fs::path token_file = home.path() / ".config" / "brindlow" / "app_token";

  engine_t() {
    EXPECT_TRUE(process.wait_for_output("Configuration UI available at", 90s)) << process.output();
  }
  ~engine_t() {
    process.signal(SIGINT);
    process.wait(60s);
  }
  std::string curl(const std::string& args) { return test::shell_output("curl -sk -i " + args + " 2>&1"); }
};

TEST(confighttp_e2e, routes_and_the_lease_over_real_clients) {
  engine_t engine;
  const auto token = test::read_text(engine.token_file);
  ASSERT_EQ(token.size(), 64u);

  auto info =
      engine.curl("-H 'X-Tallowfen-App-Token: " + token + "' " + engine.api + "/api/app/info");
  EXPECT_NE(info.find("HTTP/1.1 200"), std::string::npos) << info;
  EXPECT_NE(info.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(info.find("Content-Security-Policy: frame-ancestors 'none';"), std::string::npos);
  EXPECT_NE(info.find("\"product\":\"Tallowfen\""), std::string::npos);

  auto welcome = engine.curl(engine.api + "/api/csrf-token");
  EXPECT_NE(welcome.find("HTTP/1.1 307"), std::string::npos) << welcome;
  EXPECT_NE(welcome.find("Location: /welcome"), std::string::npos);
  EXPECT_NE(engine.curl(engine.api + "/welcome").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(engine.curl("-X PUT " + engine.api + "/api/apps").find("HTTP/1.1 400"),
            std::string::npos);
  EXPECT_NE(engine.curl(engine.api + "/api/app/lease").find("HTTP/1.1 426"), std::string::npos);
  EXPECT_NE(engine.curl("--tlsv1.1 --tls-max 1.1 " + engine.api + "/welcome").find("HTTP/1.1"), 0u);

  const auto out =
      test::shell_output("/usr/bin/python3 " + std::string{TF_SOURCE_DIR} + "/src/engine/tests/lease_client.py " +
          std::to_string(engine.base + 1) + " " + engine.token_file.string() + " 2>&1");
  EXPECT_NE(out.find("handshake HTTP/1.1 101 Switching Protocols"), std::string::npos) << out;
  EXPECT_NE(out.find("hello True"), std::string::npos) << out;
  EXPECT_NE(out.find("second HTTP/1.1 409 Conflict"), std::string::npos) << out;
  EXPECT_NE(out.find("origin HTTP/1.1 403 Forbidden"), std::string::npos) << out;
  // Close code 4408 is the bytes 0x11 0x38, which Python prints as "\x118".
  EXPECT_NE(out.find("silent True True b'\\x118lease ended'"), std::string::npos) << out;
  EXPECT_NE(out.find("pong b'\\x8a\\x03abc'"), std::string::npos) << out;
  EXPECT_NE(out.find("bad b'\\x03\\xeaprotocol error'"), std::string::npos) << out;
  EXPECT_NE(out.find("release b'\\x03\\xe8released'"), std::string::npos) << out;
  // The engine logs each end as it handles it, which may be after the client has finished.
  for (const char* line : {"Kestrove app lease ended (timed_out): ending every stream",
                           "Kestrove app lease ended (disconnected)", "Kestrove app lease ended (released)"}) {
    EXPECT_TRUE(engine.process.wait_for_output(line, 30s)) << line << "\n" << engine.process.output();
  }
}

} // namespace
