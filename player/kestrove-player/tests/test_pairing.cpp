// The identity the player makes is one a host pairs: our engine pairs its certificate by PIN
// and then knows it over HTTPS.

#include <gtest/gtest.h>

#include <thread>

#include "child_process.h"
#include "engine_host.h"
#include "pairing_client_support.h"
#include "player_process.h"

using namespace std::chrono_literals;

TEST(PlayerPairing, EnginePairsTheIdentityByPinAndKnowsItOverHttps) {
  test::temp_dir_t tmp;
  const auto dir = tmp.path() / "id";
  ASSERT_EQ(kp_test::run_player({{"identity", "--identity-dir", dir.string()}}).code, 0);
  const std::string cert_pem = test::read_text(dir / "client.pem");
  const std::string key_pem = test::read_text(dir / "client.key");
  std::string uniqueid = test::read_text(dir / "uniqueid.txt");
  uniqueid.pop_back();

  test::engine_host_t engine(TF_ENGINE_PATH);
  // The host's wait for the client's last step outlasts any slow run.
  engine.add_option("ping_timeout=120000");
  ASSERT_TRUE(engine.start()) << engine.output();
  const std::string token = test::read_text(engine.appdata() / "app_token");
  const auto api = [&](const std::string& method, const std::string& path, const std::string& body = {}) {
    std::string args = "curl -sk -i -X " + method + " -H 'X-Tallowfen-App-Token: " + token + "' ";
    if (!body.empty()) args += "-H 'Content-Type: application/json' --data-binary '" + body + "' ";
    return test::shell_output(args + "https://127.0.0.1:" + std::to_string(engine.local_api_port()) + path + " 2>&1");
  };
  const std::string http_base = "http://127.0.0.1:" + std::to_string(engine.http_port());

  const auto salt = pairing_test::random_bytes(16);
  auto held = pairing_test::step1(http_base, uniqueid, cert_pem, pairing_test::hex(salt), "Kestrove-Den");
  std::string id;
  for (int i = 0; i < 1200 && id.empty(); ++i) {
    const auto out = api("GET", "/api/pin");
    const auto at = out.find(R"("id":")");
    if (at != std::string::npos && test::contains(out, R"("name":"Kestrove-Den")")) id = out.substr(at + 6, 32);
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(id.size(), 32u);
  auto answered = std::async(std::launch::async, [&] {
    return api("POST", "/api/pin", R"({"pairing_id":")" + id + R"(","pin":"4821","name":"Kestrove Den","permissions":223})");
  });
  const auto r1 = held.get();
  ASSERT_EQ(pairing_test::status_of(r1), 200) << r1.body;
  const auto server_cert = pairing_test::unhex(pairing_test::xml(r1).get<std::string>("root.plaincert"));
  const auto aes_key = pairing_test::sha256(salt + "4821").substr(0, 16);
  EXPECT_TRUE(pairing_test::steps_2_to_4(http_base, uniqueid, cert_pem, key_pem, aes_key, server_cert));
  EXPECT_TRUE(test::contains(answered.get(), R"({"status":true})"));

  const auto info = pairing_test::get("https://127.0.0.1:" + std::to_string(engine.https_port()) +
                                          "/serverinfo?uniqueid=" + uniqueid,
                                      (dir / "client.pem").string(), (dir / "client.key").string());
  EXPECT_EQ(info.code, 200) << info.body;
  EXPECT_TRUE(test::contains(info.body, "<PairStatus>1</PairStatus>")) << info.body;
}
