// The host service's XML replies as a client's parser reads them, after the operator named the
// host and its apps through the local API with characters XML cannot carry and with markup:
// every reply stays well-formed and every app still lists. A real engine process, curl, expat.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "kept_certificate.h"
#include "engine_host.h"
#include "gamestream/tests/expat_read.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

const std::string u_fffd = "\xEF\xBF\xBD";

struct xml_engine_t {
  test::engine_host_t host{TF_ENGINE_PATH};
  int request_count = 0;

  fs::path next_file() { return host.home() / ("reply-" + std::to_string(++request_count)); }

  // As the desktop app: its token and a JSON body; the HTTP status.
  std::string api(const std::string& method, const std::string& path, const nlohmann::json& body) {
    const auto body_file = next_file();
    std::ofstream{body_file, std::ios::binary} << body.dump();
    const auto token = test::read_text(host.appdata() / "app_token");
    return test::shell_output("curl -sk -o /dev/null -w '%{http_code}' -X " + method +
                              " -H 'X-Tallowfen-App-Token: " + token +
                              "' -H 'Content-Type: application/json' --data-binary @" +
                              body_file.string() + " https://127.0.0.1:" +
                              std::to_string(host.local_api_port()) + path + " 2>&1");
  }

  // The reply body byte for byte (NUL included), with the client certificate named (none
  // when empty).
  std::string get(const std::string& url, const fs::path& cert = {}, const fs::path& key = {}) {
    const auto out = next_file();
    std::string args = "curl -sk --max-time 60 -o " + out.string() + " ";
    if (!cert.empty()) {
      args += "--cert " + cert.string() + " --key " + key.string() + " ";
    }
    test::shell_output(args + "'" + url + "' 2>&1");
    return test::read_text(out);
  }

  std::string http(const std::string& target) {
    return get("http://127.0.0.1:" + std::to_string(host.http_port()) + target);
  }
  std::string https(const std::string& target) {
    return get("https://127.0.0.1:" + std::to_string(host.https_port()) + target,
               host.client_cert(), host.client_key());
  }
  // As a client whose certificate was never paired.
  std::string https_stranger(const std::string& target) {
    const auto cert = host.home() / "stranger.pem";
    const auto key = host.home() / "stranger.key";
    if (!fs::exists(cert)) {
      test::kept_certificate("stranger", key, cert);
    }
    return get("https://127.0.0.1:" + std::to_string(host.https_port()) + target, cert, key);
  }
};

std::vector<std::string> texts_of(const nvtest::expat_read_t& read, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [item, text] : read.items) {
    if (item == name) {
      out.push_back(text);
    }
  }
  return out;
}

TEST(xml_replies_e2e, names_of_any_characters_keep_every_reply_well_formed) {
  xml_engine_t engine;
  engine.host.pair_client("player");
  ASSERT_TRUE(engine.host.start()) << engine.host.output();

  // Each name as the route takes it (JSON), and as a client must read it back.
  const struct {
    std::string name;
    std::string read;
  } apps[] = {
      {"\0\x01\x08\x0B\x0C\x0E\x1F"s, u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", u_fffd + u_fffd},
      {"&<>\"'", "&<>\"'"},
      {"Game\x0BNight & <Friends> \"1\" '2'", "Game" + u_fffd + "Night & <Friends> \"1\" '2'"},
  };
  std::vector<std::string> titles{"Desktop"};
  for (const auto& app : apps) {
    ASSERT_EQ(engine.api("POST", "/api/apps", {{"index", -1}, {"name", app.name}}), "200")
        << nlohmann::json(app.name).dump();
    titles.push_back(app.read);
  }
  std::sort(titles.begin(), titles.end());
  const auto apps_file = test::read_text(engine.host.home() / "apps.json");

  const struct {
    std::string name;
    std::string read;
  } hosts[] = {
      {"\0\x01\x0B\x0C\x1F\xEF\xBF\xBF"s, u_fffd + u_fffd + u_fffd + u_fffd + u_fffd + u_fffd},
      {"Den\x01 & <\"Host\">'", "Den" + u_fffd + " & <\"Host\">'"},
  };
  for (const auto& host : hosts) {
    SCOPED_TRACE(nlohmann::json(host.name).dump());
    ASSERT_EQ(engine.api("POST", "/api/config", {{"brindlow_name", host.name}}), "200");
    // The engine takes its name at start, so the saved configuration needs a restart; the
    // apps the route saved are kept.
    engine.host.stop();
    engine.host.set_apps_json(apps_file);
    ASSERT_TRUE(engine.host.start()) << engine.host.output();

    const struct {
      const char* what;
      std::string body;
    } replies[] = {
        {"/serverinfo over HTTP", engine.http("/serverinfo")},
        {"/serverinfo over HTTPS", engine.https("/serverinfo?uniqueid=0123456789ABCDEF")},
        {"/applist", engine.https("/applist?uniqueid=0123456789ABCDEF")},
        {"/launch without the desktop app",
         engine.https("/launch?uniqueid=0123456789ABCDEF&appid=1&mode=1280x720x60")},
        {"/resume with nothing running", engine.https("/resume?uniqueid=0123456789ABCDEF")},
        {"/cancel", engine.https("/cancel?uniqueid=0123456789ABCDEF")},
        {"/pair without arguments", engine.http("/pair")},
        {"an unknown route over HTTP", engine.http("/nothing%0B%01")},
        {"an unknown route over HTTPS", engine.https("/nothing%0B%01")},
        {"an unpaired client", engine.https_stranger("/applist%0B%01?uniqueid=0")},
    };
    for (const auto& reply : replies) {
      ASSERT_TRUE(reply.body.starts_with("<?xml")) << reply.what << ": " << reply.body;
      const auto read = nvtest::expat_read(reply.body);
      EXPECT_EQ(read.error, "") << reply.what << ": " << reply.body;
    }

    const auto http_info = nvtest::expat_read(replies[0].body);
    const auto https_info = nvtest::expat_read(replies[1].body);
    EXPECT_EQ(texts_of(http_info, "hostname"), std::vector<std::string>{host.read});
    EXPECT_EQ(texts_of(https_info, "hostname"), std::vector<std::string>{host.read});
    // The apps route keeps the apps sorted by name; each one is listed.
    auto listed = texts_of(nvtest::expat_read(replies[2].body), "AppTitle");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, titles) << replies[2].body;
  }
}

} // namespace
