#pragma once
// An engine host linked through the suite's link server: enrolled as a person enrols it (the
// link client next to the engine, the code on its input), then given the server and its key.

#include <child_process.h>
#include <engine_host.h>
#include <link_server.h>

#include <filesystem>
#include <string>

namespace test {

// Enrols `host`, which runs the engine at `engine`, with `server` by `code`; empty on
// success, else what the enrolment printed.
inline std::string link_through(engine_host_t& host, const std::filesystem::path& engine,
                                const link_server_t& server, const std::string& code) {
  const auto link_client = engine.parent_path() / "tallowfen-link-client";
  if (!std::filesystem::is_regular_file(link_client)) {
    return "no link client at " + link_client.string();
  }
  const auto key_file = host.home() / "link" / "host.key";
  const auto ca = server.ca_file().string();
  const auto enrolled = shell_output(
      "printf '%s\\n' '" + code + "' | SSL_CERT_FILE='" + ca + "' '" + link_client.string() +
      "' enroll --server '" + server.server_url() + "' --key-file '" + key_file.string() + "'");
  if (!std::filesystem::exists(key_file)) {
    return enrolled.empty() ? std::string{"the enrolment left no key"} : enrolled;
  }
  host.add_environment("SSL_CERT_FILE=" + ca);
  host.add_option("link_server_url=" + server.server_url());
  host.add_option("link_host_key=" + key_file.string());
  return {};
}

} // namespace test
