// tallowfen-app under Xvfb against the suite's fake cloud and a stand-in engine: naming this
// computer creates the account, the page shows its ID, the account overview lists this
// device, and the supervisor claims the engine's computer for this device with what the
// engine attested.

#include "app_page.h"
#include "app_session.h"
#include "child_process.h"
#include "cloud_service.h"
#include "https_peer.h"
#include "tls/fingerprint.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace apptest;
using nlohmann::json;
namespace fs = std::filesystem;

// The stand-in engine's answers: an engine that can attest a device and a link without a
// host id (so its link is asked on every tick).
json engine_answers(std::uint16_t port, const tls::Fingerprint& pin) {
  const json info{{"product", "Tallowfen"},   {"version", "1.2.3"},
                  {"admin_port", port},       {"cert_sha256", tls::to_hex(pin)},
                  {"instance_id", "first"},   {"api_version", 1},
                  {"features", {"app_lease", "link_attest_device"}}};
  return {{"/api/app/info", {200, info.dump()}},
          {"/api/tallowfen/guests", {200, R"({"instance_id":"first","hosting":false,"guests":[]})"}},
          {"/api/tallowfen/link", {200, R"({"state":"linked"})"}},
          {"POST /api/tallowfen/link/attest-device", {200, R"({"computer":"c-desk","signature":"sig-desk"})"}}};
}

// The engine's attest requests so far, their bodies.
std::vector<json> attest_requests(const fs::path& posts) {
  std::ifstream in(posts);
  std::vector<json> out;
  const std::string path = "/api/tallowfen/link/attest-device ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(path, 0) == 0) {
      out.push_back(json::parse(line.substr(path.size()), nullptr, false));
    }
  }
  return out;
}

TEST(AppCloudAccount, NamingThisComputerMakesTheAccountAndTheEngineClaimsItsComputer) {
  test::fake_cloud_service_t cloud;
  ASSERT_TRUE(cloud.ok()) << cloud.output();
  cloud.set_features({"recovery_codes", "device_link_confirm", "device_computer"});

  test::temp_dir_t engine_dir;
  const auto pin = make_certificate(engine_dir.path(), "engine");
  std::ofstream(engine_dir.path() / "answers.json") << "{}";
  test::child_process_t engine("/usr/bin/python3",
                               {TF_SCRIPTED_ENGINE, (engine_dir.path() / "engine.pem").string(),
                                (engine_dir.path() / "engine.key").string(),
                                (engine_dir.path() / "answers.json").string()},
                               {}, engine_dir.path() / "engine.log");
  ASSERT_TRUE(engine.wait_for_output("\n", std::chrono::seconds{20}));
  const auto said = engine.output();
  const auto port = static_cast<std::uint16_t>(std::atoi(said.c_str() + said.find("port ") + 5));
  ASSERT_GT(port, 0);
  write_answers(engine_dir.path() / "answers.json", engine_answers(port, pin).dump());
  std::ofstream(engine_dir.path() / "app_token") << std::string(64, 'c') << "\n";

  AppSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  session.add_environment("TALLOWFEN_CLOUD_URL=" + cloud.url());
  session.add_environment("TALLOWFEN_ADMIN_PORT=" + std::to_string(port));
  session.add_environment("TALLOWFEN_CERT_FILE=" + (engine_dir.path() / "engine.pem").string());
  session.add_environment("TALLOWFEN_TOKEN_FILE=" + (engine_dir.path() / "app_token").string());
  AppPage page;
  session.add_environment(page.environment());
  const auto app = session.launch({});
  ASSERT_GT(app.pid, 0);
  const auto shows = [&] {
    return page.evaluate("document.body.innerText.slice(0, 2000)").value_or(page.error()) + "\n" +
           session.read(session.log_path()) + "\n" + cloud.output();
  };
  ASSERT_TRUE(page.wait_until("document.readyState === 'complete' && !!window.__TALLOWFEN_IPC__", 60s))
      << shows();
  const auto invoke = [&](const std::string& command, const json& args = json::object()) {
    return page.evaluate("window.__TALLOWFEN_IPC__.invoke(" + json(command).dump() + ", " + args.dump() +
                         ").then((value) => ({value}), (error) => ({error: String(error)}))");
  };

  // Naming this computer: the cloud does not know its key yet, so the account is created.
  const auto named = invoke("identity_set_name", {{"name", "Fen"}});
  ASSERT_TRUE(named) << page.error();
  ASSERT_FALSE(json::parse(*named).contains("error")) << *named << shows();
  auto world = cloud.world();
  ASSERT_EQ(world["accounts"].size(), 1U) << world;
  const auto& account = world["accounts"][0];
  EXPECT_EQ(account["name"], "Fen");
  const std::string id = account["id"];
  ASSERT_EQ(account["devices"].size(), 1U) << world;
  const std::string key = account["devices"][0];

  // The page shows the new account's ID.
  EXPECT_TRUE(page.wait_until("document.getElementById('identity-id-text')?.textContent === " +
                                  json("#" + id).dump(),
                              30s))
      << shows();

  // The overview lists this device as the current one, its key the one the cloud holds.
  const auto overview = invoke("account_overview");
  ASSERT_TRUE(overview) << page.error();
  const auto answer = json::parse(*overview);
  ASSERT_TRUE(answer.contains("value")) << answer;
  const auto& devices = answer["value"]["devices"];
  ASSERT_EQ(devices.size(), 1U) << answer;
  EXPECT_EQ(devices[0]["key"], key);
  EXPECT_EQ(devices[0]["current"], true);
  EXPECT_FALSE(answer["value"]["sessions"].empty()) << answer;
  EXPECT_EQ(answer["value"]["recovery"]["total"], 10);

  // With the devices read, the supervisor's next link poll claims the engine's computer: the
  // engine attests this device's key with the cloud's nonce, and the cloud gets what it said.
  const auto reloaded = invoke("computers_reload");
  ASSERT_TRUE(reloaded) << page.error();
  ASSERT_FALSE(json::parse(*reloaded).contains("error")) << *reloaded;
  json claim;
  ASSERT_TRUE(session.wait_for(
      [&] {
        const auto seen = cloud.world();
        for (const auto& call : seen["calls"]) {
          if (call.value("method", "") == "POST" && call.value("path", "") == "/devices/computer") {
            claim = call["body"];
            return true;
          }
        }
        return false;
      },
      60s))
      << cloud.world()["calls"] << session.read(session.log_path());
  EXPECT_EQ(claim["computer"], "c-desk");
  EXPECT_EQ(claim["signature"], "sig-desk");
  const auto attested = attest_requests(engine_dir.path() / "posts.log");
  ASSERT_FALSE(attested.empty());
  EXPECT_EQ(attested[0]["device_key"], key);
  EXPECT_EQ(attested[0]["nonce"], claim["nonce"]);
  session.terminate(app);
}

} // namespace
