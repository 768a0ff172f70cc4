// The upload budget, link and network check routes with curl against the engine as built:
// a budget change that the engine writes to its configuration file and still has after a
// restart, a refused one, the attestation route's refusal of any login, an enrolment that no
// link server is configured for, and a network check answered from off the API's worker; an
// enrolment with a link server that never answers fails while other routes answer.
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "engine_host.h"
#include "eventually.h"
#include "link_server.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

class budget_engine_t {
public:
  explicit budget_engine_t(const fs::path& home)
      : process_{TF_ENGINE_PATH,
                 {"port=" + std::to_string(base_), "bind_address=127.0.0.1",
                  // No usable STUN server (the entry is skipped): the check probes nothing
                  // outside this machine.
                  "webrtc_stun_servers=none"},
                 {"HOME=" + home.string()},
                 home / ("engine-" + std::to_string(base_) + ".out")} {
    EXPECT_TRUE(process_.wait_for_output("Configuration UI available at", 90s))
        << process_.output();
    token_ = test::read_text(home / ".config" / "brindlow" / "app_token");
  }
  ~budget_engine_t() {
    process_.signal(SIGINT);
    process_.wait(60s);
  }

  // The status line and the JSON body of a request as the desktop app makes it.
  std::pair<std::string, nlohmann::json> app(const std::string& method, const std::string& path,
                                             const std::string& body = {},
                                             const std::string& extra = {}) {
    std::string args = "-X " + method + " -H 'X-Tallowfen-App-Token: " + token_ + "' " + extra;
    if (!body.empty()) {
      args += " -H 'Content-Type: application/json' --data-binary '" + body + "'";
    }
    return curl(args + " " + api() + path);
  }
  std::pair<std::string, nlohmann::json> curl(const std::string& args) {
    const auto out =
        test::shell_output("curl -sk -o - -w '\\n%{http_code}' -m 30 " + args + " 2>&1");
    const auto cut = out.rfind('\n');
    return {out.substr(cut + 1), nlohmann::json::parse(out.substr(0, cut), nullptr, false)};
  }
  std::string api() const { return "https://127.0.0.1:" + std::to_string(base_ + 1); }
  std::string output() const { return process_.output(); }

private:
  int base_ = test::free_base_port();
  test::child_process_t process_;
  std::string token_;
};

TEST(budget_link_routes_e2e, a_budget_change_outlives_a_restart_and_the_link_routes_refuse) {
  test::temp_dir_t home;
  {
    budget_engine_t engine{home.path()};
    auto [status, doc] = engine.app("GET", "/api/tallowfen/stream-budget?codec=av1");
    ASSERT_EQ(status, "200") << doc.dump() << engine.output();
    EXPECT_EQ(doc["status"], true);
    EXPECT_EQ(doc["reference"]["codec"], "av1");
    EXPECT_EQ(doc["guest_max"], (nlohmann::json{{"height", 0}, {"fps", 0}}));

    std::tie(status, doc) =
        engine.app("POST", "/api/tallowfen/stream-budget",
                   R"({"goal":"quality","guest_max":{"height":1440,"fps":60}})");
    ASSERT_EQ(status, "200") << doc.dump();
    EXPECT_EQ(doc["goal"], "quality");
    EXPECT_EQ(doc["guest_max"], (nlohmann::json{{"height", 1440}, {"fps", 60}}));

    std::tie(status, doc) =
        engine.app("POST", "/api/tallowfen/stream-budget", R"({"guest_max":{"height":900}})");
    EXPECT_EQ(status, "400");
    EXPECT_EQ(doc["error"], "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, "
                            "30, 60, 120 or 144");

    // Any login on the attestation route is refused before its body's type is even looked at.
    std::tie(status, doc) =
        engine.app("POST", "/api/tallowfen/link/attest-device", {},
                   "-u 'owner:pw' -H 'Content-Type: text/plain' --data-binary 'x'");
    EXPECT_EQ(status, "401");
    EXPECT_EQ(doc, (nlohmann::json{
                       {"error", "App token required"}, {"status", false}, {"status_code", 401}}));

    std::tie(status, doc) =
        engine.app("POST", "/api/tallowfen/link/enroll", R"({"code":"ABCDE-FGHJK"})");
    EXPECT_EQ(status, "200");
    EXPECT_EQ(doc["status"], false);
    EXPECT_EQ(doc["error"], "not_configured") << doc.dump();

    std::tie(status, doc) = engine.app("GET", "/api/tallowfen/network-check");
    EXPECT_EQ(status, "200");
    EXPECT_EQ(doc["status"], true);
    EXPECT_EQ(doc["servers"], nlohmann::json::array()) << doc.dump();
  }

  const auto conf = test::read_text(home.path() / ".config" / "brindlow" / "brindlow.conf");
  EXPECT_NE(conf.find("stream_goal = quality"), std::string::npos) << conf;
  EXPECT_NE(conf.find("stream_guest_max_height = 1440"), std::string::npos) << conf;

  budget_engine_t again{home.path()};
  const auto [status, doc] = again.app("GET", "/api/tallowfen/stream-budget");
  ASSERT_EQ(status, "200") << doc.dump() << again.output();
  EXPECT_EQ(doc["goal"], "quality");
  EXPECT_EQ(doc["guest_max"], (nlohmann::json{{"height", 1440}, {"fps", 60}}));
}

// A link server that takes the connection and never answers: the link client gives up first
// and the enrolment passes its "unreachable" on; the link's status is answered while it waits.
TEST(budget_link_routes_e2e, an_enrolment_the_link_server_never_answers_is_reported_unreachable) {
  test::link_server_t server;
  server.set_script(
      {{"enrollment_codes", {"ABCDE-FGHJK"}}, {"attempts", {{{"upgrade", "silent"}}}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::engine_host_t host{TF_ENGINE_PATH};
  host.add_environment("SSL_CERT_FILE=" + server.ca_file().string());
  host.add_option("link_server_url=" + server.server_url());
  host.add_option("link_host_key=" + (host.home() / "link" / "host.key").string());
  ASSERT_TRUE(host.start()) << host.output();
  const auto token = test::read_text(host.appdata() / "app_token");
  const auto api = "https://127.0.0.1:" + std::to_string(host.local_api_port());

  const auto enrolled = host.home() / "enrol.out";
  test::shell_output("(curl -sk -m 90 -X POST -H 'X-Tallowfen-App-Token: " + token +
                     "' -H 'Content-Type: application/json' --data-binary "
                     "'{\"code\":\"ABCDE-FGHJK\"}' " +
                     api + "/api/tallowfen/link/enroll > '" + enrolled.string() +
                     ".part' 2>&1; mv '" + enrolled.string() + ".part' '" + enrolled.string() +
                     "') </dev/null >/dev/null 2>&1 &");
  ASSERT_TRUE(server.wait_for_records("upgrade", 1, 60s)) << server.output() << host.output();
  const auto link = test::shell_output("curl -sk -m 30 -o /dev/null -w '%{http_code}' -H "
                                       "'X-Tallowfen-App-Token: " +
                                       token + "' " + api + "/api/tallowfen/link 2>&1");
  EXPECT_EQ(link, "200");
  EXPECT_FALSE(std::filesystem::exists(enrolled)) << "the server has not answered yet";

  ASSERT_TRUE(tf::testsupport::eventually([&] { return std::filesystem::exists(enrolled); }, 90s))
      << host.output();
  const auto reply = nlohmann::json::parse(test::read_text(enrolled), nullptr, false);
  EXPECT_EQ(reply.value("status", true), false) << test::read_text(enrolled);
  EXPECT_EQ(reply.value("error", ""), "unreachable") << test::read_text(enrolled);
  EXPECT_FALSE(reply.value("message", "").empty()) << test::read_text(enrolled);
}

} // namespace
