// The viewer server's companions as the engine runs them: a scripted link client and the
// suite's tallowfen-wt beside a copy of the engine, the command line the link client gets,
// the presence lines the engine writes to it, and both ended when the engine stops; then the
// real link client beside it, enrolled with the suite's link server, carrying the engine's
// presence lines to that server as Meta.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
#include <link_server.h>
#include <nlohmann/json.hpp>

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

void write_program(const fs::path& path, const std::string& text) {
  {
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out << text;
  }
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in{path};
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The last line that reads as a JSON object and satisfies pred, or null.
template <class F> nlohmann::json last_json_line(const fs::path& path, F&& pred) {
  nlohmann::json found;
  for (const auto& line : lines_of(path)) {
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && pred(json)) {
      found = std::move(json);
    }
  }
  return found;
}

// The local IPv4 address of the route towards the public internet (no packet is sent), or ""
// without one: the address a "lan" endpoint of this machine carries.
std::string public_route_address() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    return {};
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, "1.1.1.1", &to.sin_addr);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  char text[INET_ADDRSTRLEN] = {};
  const bool found = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                     ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr;
  ::close(fd);
  return found ? std::string{text} : std::string{};
}

bool is_lan_address(const std::string& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
    return false;
  }
  const auto value = ntohl(parsed.s_addr);
  return value != 0 && (value >> 24) != 127 && (value & 0xffc00000u) != 0x64400000u;
}

// The Meta payloads that parse as JSON objects, with the index each came at.
std::vector<std::pair<std::size_t, nlohmann::json>>
meta_documents(const test::link_server_t& server) {
  std::vector<std::pair<std::size_t, nlohmann::json>> documents;
  const auto metas = server.metas();
  for (std::size_t i = 0; i < metas.size(); ++i) {
    auto json = nlohmann::json::parse(metas[i], nullptr, false);
    if (json.is_object()) {
      documents.emplace_back(i, std::move(json));
    }
  }
  return documents;
}

} // namespace

TEST(links_e2e, engine_runs_link_client_and_sidecar_and_feeds_presence_lines) {
  // The engine looks for both programs beside its own executable: a copy of the bundle gets
  // the test's programs in place of the real ones (the hard links are removed, not written
  // through).
  const fs::path engine_path{TF_ENGINE_PATH};
  const test::bundle_copy_t copy{engine_path.parent_path().parent_path().parent_path()};
  const auto macos = copy.bundle() / "Contents" / "MacOS";
  fs::remove(macos / "tallowfen-link-client");
  fs::remove(macos / "tallowfen-wt");

  const test::temp_dir_t records;
  const auto args_file = records.path() / "args";
  const auto presence_file = records.path() / "presence";
  const auto eof_file = records.path() / "eof";
  write_program(macos / "tallowfen-link-client",
                "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" > '" +
                    (records.path() / "args.part").string() + "'\n" + "mv '" +
                    (records.path() / "args.part").string() + "' '" + args_file.string() +
                    "'\n"
                    "echo '{\"event\":\"connected\",\"host\":\"host-1\",\"label\":\"Den\","
                    "\"public_url\":\"https://link.invalid/h/host-1\",\"cloud_key\":\"k1\"}'\n"
                    "while IFS= read -r line; do printf '%s\\n' \"$line\" >> '" +
                    presence_file.string() +
                    "'; done\n"
                    "echo eof > '" +
                    eof_file.string() + "'\n");

  const std::string sidecar_sha256(64, 'e');
  fs::copy_file(fs::path{TF_SOURCE_DIR} / "src/testsupport/wt_sidecar/fake_wt.py",
                macos / "tallowfen-wt");
  fs::permissions(macos / "tallowfen-wt", fs::perms::owner_exec, fs::perm_options::add);
  {
    std::ofstream out{macos / "tallowfen-wt.json"};
    out << nlohmann::json{{"runs",
                           {{{"ready",
                              {{"cert_sha256", sidecar_sha256}, {"not_after", 1767225600}}}}}}}
               .dump();
  }

  test::engine_host_t host{(macos / "tallowfen-engine").string()};
  const auto key_file = host.home() / "host.key";
  std::ofstream{key_file} << "host key\n";
  host.add_option("link_server_url=https://link.invalid");
  host.add_option("link_host_key=" + key_file.string());
  host.add_option("webtransport=enabled");
  ASSERT_TRUE(host.start()) << host.output();
  const auto viewer_port = std::to_string(host.base_port() + 2);
  const auto engine_cert = host.appdata() / "credentials" / "cacert.pem";

  // The link client runs for the viewer server's port and certificate.
  ASSERT_TRUE(tf::testsupport::eventually([&] { return fs::exists(args_file); })) << host.output();
  EXPECT_EQ(lines_of(args_file),
            (std::vector<std::string>{"run", "--server", "https://link.invalid", "--key-file",
                                      key_file.string(), "--engine-port", viewer_port,
                                      "--engine-cert", engine_cert.string(), "--watch-stdin"}));

  // A presence line carries the host certificate's fingerprint, the endpoints with the
  // host's ports, and the sidecar's details once it is ready.
  const auto fingerprint =
      test::shell_output("openssl x509 -in '" + engine_cert.string() + "' -outform DER | sha256sum")
          .substr(0, 64);
  ASSERT_EQ(fingerprint.size(), 64u);
  nlohmann::json line;
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    line = last_json_line(presence_file, [&](const nlohmann::json& json) {
      return json.value("server_cert_sha256", "") == fingerprint && json.contains("webtransport");
    });
    return line.is_object();
  })) << test::read_text(presence_file)
      << host.output();
  EXPECT_EQ(line["type"], "presence");
  EXPECT_EQ(line["webtransport"], (nlohmann::json{{"cert_sha256", {sidecar_sha256}},
                                                  {"not_after", 1767225600},
                                                  {"port", host.base_port() + 2}}));
  ASSERT_TRUE(line["endpoints"].is_array());
  for (const auto& endpoint : line["endpoints"]) {
    EXPECT_EQ(endpoint["https_port"], host.base_port() - 5);
    EXPECT_EQ(endpoint["http_port"], host.base_port());
  }
  EXPECT_TRUE(
      test::contains(host.output(), "Kestrove link: online at https://link.invalid/h/host-1/"))
      << host.output();

  // Stopping the engine ends both children through their standard input.
  EXPECT_EQ(host.stop(), 0);
  EXPECT_TRUE(fs::exists(eof_file));
  EXPECT_TRUE(last_json_line(macos / "tallowfen-wt.records", [](const nlohmann::json& json) {
                return json.value("eof", false);
              }).is_object());
}

TEST(links_e2e, real_link_client_carries_the_engines_presence_to_the_link_server) {
  // The copy keeps the bundle's own link client; only the sidecar is the suite's.
  const fs::path engine_path{TF_ENGINE_PATH};
  const test::bundle_copy_t copy{engine_path.parent_path().parent_path().parent_path()};
  const auto macos = copy.bundle() / "Contents" / "MacOS";
  const auto link_client = macos / "tallowfen-link-client";
  ASSERT_TRUE(fs::is_regular_file(link_client));
  fs::remove(macos / "tallowfen-wt");

  const std::string code = "ABCDE-FGHJK";
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code}}});
  ASSERT_TRUE(server.start()) << server.output();

  // The sidecar holds its ready line back until the test has seen the first presence.
  const test::temp_dir_t records;
  const auto sidecar_go = records.path() / "sidecar-go";
  const std::string sidecar_sha256 =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::int64_t sidecar_not_after = 1798761600;
  fs::copy_file(fs::path{TF_SOURCE_DIR} / "src/testsupport/wt_sidecar/fake_wt.py",
                macos / "tallowfen-wt");
  fs::permissions(macos / "tallowfen-wt", fs::perms::owner_exec, fs::perm_options::add);
  {
    std::ofstream out{macos / "tallowfen-wt.json"};
    out << nlohmann::json{{"runs",
                           {{{"ready",
                              {{"cert_sha256", sidecar_sha256}, {"not_after", sidecar_not_after}}},
                             {"ready_when", sidecar_go.string()}}}}}
               .dump();
  }

  test::engine_host_t host{(macos / "tallowfen-engine").string()};
  const auto key_file = host.home() / "link" / "host.key";
  const auto ca = server.ca_file().string();

  // The local API has no enrolment route yet: the host key comes from the link client's own
  // enrolment, as a person would run it; its answer is its last line.
  const auto enrolled = test::shell_output(
      "printf '%s\\n' '" + code + "' | SSL_CERT_FILE='" + ca + "' '" + link_client.string() +
      "' enroll --server '" + server.server_url() + "' --key-file '" + key_file.string() + "'");
  const auto last_line = enrolled.substr(0, enrolled.find_last_not_of('\n') + 1);
  const auto answer =
      nlohmann::json::parse(last_line.substr(last_line.find_last_of('\n') + 1), nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.value("ok", false)) << enrolled << server.output();
  ASSERT_TRUE(fs::exists(key_file));

  host.add_environment("SSL_CERT_FILE=" + ca);
  host.add_option("link_server_url=" + server.server_url());
  host.add_option("link_host_key=" + key_file.string());
  host.add_option("webtransport=enabled");
  ASSERT_TRUE(host.start()) << host.output();
  const auto engine_cert = host.appdata() / "credentials" / "cacert.pem";

  // The engine's child comes online: the server welcomed its hello after the enrolment's.
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "Kestrove link: online at https://desk-one.link.example/");
  })) << host.output()
      << server.output();
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), 2u) << server.output();
  EXPECT_EQ(hellos[0].verdict, "welcome");
  EXPECT_EQ(hellos[1].verdict, "welcome");

  // The first Meta is the engine's presence line: its certificate's fingerprint, this
  // machine's endpoints with the engine's ports, and no sidecar yet.
  const auto fingerprint =
      test::shell_output("openssl x509 -in '" + engine_cert.string() + "' -outform DER | sha256sum")
          .substr(0, 64);
  ASSERT_EQ(fingerprint.size(), 64u);
  ASSERT_TRUE(server.wait_for_records("meta", 1)) << server.output() << host.output();
  const auto first_text = server.metas().at(0);
  const auto first = nlohmann::json::parse(first_text, nullptr, false);
  ASSERT_TRUE(first.is_object()) << first_text;
  EXPECT_EQ(first["type"], "presence");
  EXPECT_EQ(first["server_cert_sha256"], fingerprint);
  EXPECT_FALSE(first.contains("webtransport")) << first_text;
  ASSERT_TRUE(first["endpoints"].is_array()) << first_text;
  for (const auto& endpoint : first["endpoints"]) {
    EXPECT_EQ(endpoint["https_port"], host.https_port()) << first_text;
    EXPECT_EQ(endpoint["http_port"], host.http_port()) << first_text;
  }
  const auto lan = public_route_address();
  if (is_lan_address(lan)) {
    EXPECT_NE(std::find(first["endpoints"].begin(), first["endpoints"].end(),
                        nlohmann::json{{"address", lan},
                                       {"http_port", host.http_port()},
                                       {"https_port", host.https_port()},
                                       {"kind", "lan"}}),
              first["endpoints"].end())
        << first_text;
  }

  // Once the sidecar is ready, a later Meta carries what it reported.
  std::ofstream{sidecar_go} << "go\n";
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    return test::contains(host.output(), "WebTransport: browser play on UDP");
  })) << host.output();
  std::pair<std::size_t, nlohmann::json> with_sidecar;
  ASSERT_TRUE(tf::testsupport::eventually([&] {
    for (auto& document : meta_documents(server)) {
      if (document.second.contains("webtransport")) {
        with_sidecar = std::move(document);
        return true;
      }
    }
    return false;
  })) << server.output()
      << host.output();
  EXPECT_GT(with_sidecar.first, 0u);
  EXPECT_EQ(with_sidecar.second["webtransport"], (nlohmann::json{{"cert_sha256", {sidecar_sha256}},
                                                                 {"not_after", sidecar_not_after},
                                                                 {"port", host.base_port() + 2}}));
  EXPECT_EQ(with_sidecar.second["server_cert_sha256"], fingerprint);
  EXPECT_EQ(with_sidecar.second["endpoints"], first["endpoints"]);

  // SIGTERM ends the engine cleanly and, through their standard input, both children: the
  // server sees the tunnel of the engine's child close, the sidecar its input end.
  EXPECT_EQ(host.stop(), 0) << host.output();
  EXPECT_TRUE(tf::testsupport::eventually([&] {
    const auto closed = server.records("tunnel_closed");
    return std::any_of(closed.begin(), closed.end(), [&](const nlohmann::json& record) {
      return record.value("attempt", -1) == hellos[1].attempt;
    });
  })) << server.output();
  EXPECT_TRUE(last_json_line(macos / "tallowfen-wt.records", [](const nlohmann::json& json) {
                return json.value("eof", false);
              }).is_object());
}
