// `enroll` as the engine runs it, against the suite's link server: the one result line and
// the status for each outcome, and the host key it makes once and then reuses.

#include "child_process.h"
#include "link_client_process.h"
#include "link_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using link_client_test::run_link_client;
using nlohmann::json;

namespace {

const std::string code_one = "ABCDE-FGHJK";
const std::string code_two = "MNPQR-23456";

std::string pubkey_line(const std::filesystem::path& key_file) {
  const auto r = run_link_client({{"pubkey", "--key-file", key_file.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

link_client_test::run_result_t enroll(const std::string& server,
                                      const std::filesystem::path& key_file,
                                      const std::string& input, const std::filesystem::path& ca) {
  return run_link_client({{"enroll", "--server", server, "--key-file", key_file.string()},
                          {"SSL_CERT_FILE=" + ca.string()},
                          input});
}

// The welcome's texts in name order, the cloud key left out; the same key both times.
TEST(LinkClientEnroll, AWelcomePrintsItsTextsAndTheKeyIsKeptForTheNextEnrolment) {
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code_one, code_two}},
                     {"welcome",
                      {{"host", "desk-two"},
                       {"label", "Desk \"two\""},
                       {"public_url", "https://desk-two.link.example"},
                       {"cloud_key", "ck-should-stay-inside"}}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::temp_dir_t home;
  const auto key_file = home.path() / "link" / "host.key";
  const std::string welcome_line =
      "{\"host\":\"desk-two\",\"label\":\"Desk \\\"two\\\"\",\"ok\":true,"
      "\"public_url\":\"https://desk-two.link.example\"}\n";

  // Blanks around the code and a carriage return before the line feed, as a person pastes it.
  const auto first =
      enroll(server.server_url(), key_file, "  " + code_one + " \r\nignored\n", server.ca_file());
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, welcome_line);
  const std::string key_before = pubkey_line(key_file);
  ASSERT_EQ(key_before.size(), 43u + 1u + 16u + 1u) << key_before;

  const auto second = enroll(server.server_url(), key_file, code_two + "\n", server.ca_file());
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, welcome_line);
  EXPECT_EQ(pubkey_line(key_file), key_before);

  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), 2u) << server.output();
  EXPECT_EQ(json::parse(hellos[0].text).value("type", ""), "enroll") << hellos[0].text;
}

// Under a file-creation mask that takes nothing away, the folders enroll makes are still the
// owner's alone, and so is the key.
TEST(LinkClientEnroll, TheKeysFoldersAreTheOwnersAloneUnderAnyMask) {
  test::link_server_t server;
  server.set_script({{"enrollment_codes", {code_one}}});
  ASSERT_TRUE(server.start()) << server.output();
  test::temp_dir_t home;
  const auto outer = home.path() / "config";
  const auto key_file = outer / "link" / "host.key";
  const auto r = run_link_client({{"enroll", "--server", server.server_url(), "--key-file",
                                   key_file.string()},
                                  {"SSL_CERT_FILE=" + server.ca_file().string()},
                                  code_one + "\n",
                                  false,
                                  mode_t{0}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto mode = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(outer), std::filesystem::perms::owner_all);
  EXPECT_EQ(mode(key_file.parent_path()), std::filesystem::perms::owner_all);
  EXPECT_EQ(mode(key_file), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Each failure's line and status, and which of them leave no key file.
TEST(LinkClientEnroll, EachFailureHasItsLineAndStatus) {
  test::link_server_t refusing;
  refusing.set_script(
      {{"enrollment_codes", {code_one}},
       {"attempts",
        {{{"verdict",
           {{"type", "rejected"}, {"reason", "rate_limited"}, {"message", "slow down"}}}}}}});
  ASSERT_TRUE(refusing.start()) << refusing.output();
  test::link_server_t silent;
  silent.set_script({{"attempts", {{{"challenge", "silent"}}}}});
  ASSERT_TRUE(silent.start()) << silent.output();
  // A loopback port that was free a moment ago and refuses connections now.
  const int closed_port = test::free_base_port();

  const struct {
    const char* name;
    std::string server;
    std::string input;
    int status;
    std::string error;
    std::string message_start; // empty: the message as a whole below
    std::string message;
    bool key_file_made;
  } cases[] = {
      {"no code", refusing.server_url(), "", 3, "invalid_code", "",
       "That doesn't look like an enrollment code (10 letters and digits).", false},
      {"code on the second line", refusing.server_url(), "\n" + code_one + "\n", 3, "invalid_code",
       "", "That doesn't look like an enrollment code (10 letters and digits).", false},
      {"bad URL beats no code", "ftp://link.example.net", "", 2, "bad_server_url", "",
       "unsupported server URL scheme 'ftp' (use https://)", false},
      {"refused connection", "https://127.0.0.1:" + std::to_string(closed_port), code_one, 1,
       "unreachable", "cannot connect to ", "", true},
      {"server refuses", refusing.server_url(), code_one + "\n", 3, "rate_limited", "", "slow down",
       true},
      {"server never challenges", silent.server_url(), code_one + "\n", 1, "unreachable", "",
       "server did not answer the handshake", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir_t home;
    const auto key_file = home.path() / "host.key";
    // Each fake has a CA of its own.
    const auto ran =
        enroll(c.server, key_file, c.input,
               c.server == silent.server_url() ? silent.ca_file() : refusing.ca_file());
    EXPECT_EQ(ran.exit_code, c.status) << ran.err;
    const auto lines = link_client_test::lines(ran.out);
    ASSERT_EQ(lines.size(), 1u) << ran.out;
    const auto line = json::parse(lines[0]);
    EXPECT_EQ(line.size(), 3u) << lines[0];
    EXPECT_EQ(line.value("ok", true), false) << lines[0];
    EXPECT_EQ(line.value("error", ""), c.error) << lines[0];
    const std::string message = line.value("message", "");
    if (c.message_start.empty()) {
      EXPECT_EQ(message, c.message);
    } else {
      EXPECT_TRUE(message.starts_with(c.message_start)) << message;
    }
    // Members in name order: error, message, ok.
    EXPECT_TRUE(lines[0].starts_with("{\"error\":")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(",\"ok\":false}")) << lines[0];
    EXPECT_EQ(std::filesystem::exists(key_file), c.key_file_made);
  }
}

} // namespace
