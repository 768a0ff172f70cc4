// The viewer server's companions as the engine runs them: a scripted link client and the
// suite's tallowfen-wt beside a copy of the engine, the command line the link client gets,
// the presence lines the engine writes to it, and both ended when the engine stops.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <child_process.h>
#include <engine_host.h>
#include <eventually.h>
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
