// The administration routes over HTTPS with curl against a real engine process: the files
// they change, and the restart through a supervisor.
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
    out += buffer;
  }
  if (pipe) {
    ::pclose(pipe);
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct engine_t {
  test::temp_dir_t home;
  int base = test::free_base_port();
  std::string api = "https://127.0.0.1:" + std::to_string(base + 1);
  fs::path appdata = home.path() / ".config" / "brindlow";
  test::child_process_t process;
  std::string token;
  bool ended = false;

  engine_t()
      : process{TF_ENGINE_PATH,
                {"port=" + std::to_string(base), "bind_address=127.0.0.1"},
                {"HOME=" + home.path().string(),
                 "TALLOWFEN_SUPERVISOR_PID=" + std::to_string(::getpid())},
                home.path() / "engine.out"} {
    EXPECT_TRUE(process.wait_for_output("Configuration UI available at", 90s)) << process.output();
    token = test::read_text(appdata / "app_token");
  }
  ~engine_t() {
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
    return run(args + api + path + " 2>&1");
  }
};

TEST(confighttp_routes_e2e, apps_config_and_restart_over_https) {
  engine_t engine;
  ASSERT_EQ(engine.token.size(), 64u);
  const auto apps_file = engine.appdata / "apps.json";

  auto out = engine.curl("POST", "/api/apps", R"({"index":-1,"name":"Zed","cmd":"true"})");
  EXPECT_TRUE(contains(out, "HTTP/1.1 200")) << out;
  EXPECT_TRUE(contains(out, R"({"status":true})")) << out;
  out = engine.curl("POST", "/api/apps", R"({"index":-1,"name":"Alpha"})");
  EXPECT_TRUE(contains(test::read_text(apps_file), "\"name\": \"Zed\""))
      << test::read_text(apps_file);
  out = engine.curl("GET", "/api/apps");
  EXPECT_TRUE(contains(out, R"("name":"Alpha")")) << out;
  // The stored commands stay out of the log that /api/logs serves.
  EXPECT_FALSE(contains(engine.process.output(), "\"cmd\": \"true\""));

  out = engine.curl("DELETE", "/api/apps/99");
  EXPECT_TRUE(contains(out, "out of range, max index is")) << out;
  const auto before = test::read_text(apps_file);
  const auto alpha = before.find("Alpha") < before.find("Zed") ? 0 : 1;
  out = engine.curl("DELETE", "/api/apps/" + std::to_string(alpha));
  EXPECT_TRUE(contains(out, "\"result\":\"application " + std::to_string(alpha) + " deleted\""))
      << out;
  EXPECT_FALSE(contains(test::read_text(apps_file), "Alpha"));
  EXPECT_TRUE(contains(test::read_text(apps_file), "Zed"));

  const auto conf = engine.appdata / "brindlow.conf";
  out = engine.curl("POST", "/api/config", R"({"min_log_level":"info","locale":"de"})");
  EXPECT_TRUE(contains(out, "\"instance_id\":")) << out;
  EXPECT_EQ(test::read_text(conf), "locale = de\nmin_log_level = info\n");
  out = engine.curl("POST", "/api/config", R"({"locale":"de\nport = 1"})");
  EXPECT_TRUE(contains(out, "HTTP/1.1 400")) << out;
  EXPECT_EQ(test::read_text(conf), "locale = de\nmin_log_level = info\n");
  out = engine.curl("GET", "/api/config");
  EXPECT_TRUE(contains(out, R"("locale":"de")")) << out;

  out = engine.curl("GET", "/api/browse?path=" + engine.appdata.string());
  EXPECT_TRUE(contains(out, R"("name":"apps.json")")) << out;
  out = engine.curl("GET", "/api/virtual-input/status");
  EXPECT_TRUE(contains(out, R"("vigembus":{)")) << out;
  out = engine.curl("GET", "/api/pin");
  EXPECT_TRUE(contains(out, R"({"pairings":[]})")) << out;

  // Restart: 202 with the instance id, then the engine leaves with 212 for its supervisor.
  out = engine.curl("POST", "/api/restart");
  EXPECT_TRUE(contains(out, "HTTP/1.1 202")) << out;
  EXPECT_TRUE(contains(out, R"("restarting":true)")) << out;
  const auto code = engine.process.wait(60s);
  engine.ended = code.has_value();
  EXPECT_EQ(code, 212) << engine.process.output();
  EXPECT_TRUE(contains(engine.process.output(), "Restart: acknowledged, restarting the engine"));
}

} // namespace
