#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "link_server.h"

namespace {

// Labels of the tests' own, of the widths the transcript takes: the fake must read them from
// the file it is given, not know them.
constexpr const char* labels_file_text = "export const LINK_CONTEXT = 'fixture-labels/v1';\n"
                                         "export const AUTH_PURPOSE = 'sign';\n"
                                         "export const ENROLL_PURPOSE = 'redeem';\n";

std::string random_seed_hex() {
  std::random_device random;
  std::string out;
  char digits[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(random() & 0xff));
    out += digits;
  }
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    out += digits;
  }
  return out;
}

std::string u16(std::size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; }
std::string str16(const std::string& text) { return u16(text.size()) + text; }

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream lines{text};
  std::string line;
  while (std::getline(lines, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_discarded()) {
      out.push_back(std::move(value));
    }
  }
  return out;
}

class link_server_test : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream{labels_} << labels_file_text;
    server_.set_keys_file(labels_);
    public_key_ = peer_output({"pubkey", seed_});
    ASSERT_EQ(public_key_.size(), 43u) << public_key_;
  }

  std::vector<std::string> connect_args(const std::string& seed) const {
    return {TF_LINK_PEER_SCRIPT,
            "connect",
            "wss://127.0.0.1:" + std::to_string(server_.tunnel_port()) + "/_host",
            server_.ca_file().string(),
            labels_.string(),
            seed};
  }

  std::string peer_output(const std::vector<std::string>& args) {
    std::vector<std::string> all{TF_LINK_PEER_SCRIPT};
    all.insert(all.end(), args.begin(), args.end());
    test::child_process_t peer{"/usr/bin/python3", all, {}, dir_.path() / "pubkey.out"};
    EXPECT_EQ(peer.wait(std::chrono::seconds{60}), 0) << peer.output();
    auto out = peer.output();
    while (!out.empty() && out.back() == '\n') {
      out.pop_back();
    }
    return out;
  }

  test::temp_dir_t dir_;
  std::filesystem::path labels_ = dir_.path() / "keys.js";
  std::string seed_ = random_seed_hex();
  std::string public_key_;
  test::link_server_t server_;
};

struct verdict_case_t {
  const char* name;
  bool key_enrolled;
  const char* code;       // enroll with this code, or auth when null
  bool tamper;            // one bit of the signature flipped
  const char* cloud_key;  // in the script's welcome, or none
  const char* verdict;
  const char* reason;
};

void PrintTo(const verdict_case_t& c, std::ostream* out) { *out << c.name; }

class link_server_verdicts : public link_server_test,
                             public ::testing::WithParamInterface<verdict_case_t> {};

TEST_P(link_server_verdicts, checks_the_hello_against_its_own_transcript) {
  const auto& c = GetParam();
  nlohmann::json script = {{"enrollment_codes", {"ABCDE-FGHJK"}}};
  if (c.key_enrolled) {
    script["known_keys"] = {public_key_};
  }
  if (c.cloud_key) {
    script["welcome"] = {{"cloud_key", c.cloud_key}};
  }
  server_.set_script(script);
  ASSERT_TRUE(server_.start()) << server_.output();

  auto args = connect_args(seed_);
  if (c.code) {
    args.insert(args.end(), {"--code", c.code});
  }
  if (c.tamper) {
    args.push_back("--tamper");
  }
  test::child_process_t peer{"/usr/bin/python3", args, {}, dir_.path() / "peer.out"};
  ASSERT_EQ(peer.wait(std::chrono::seconds{60}), 0) << peer.output() << server_.output();
  const auto lines = json_lines(peer.output());
  ASSERT_EQ(lines.size(), 1u) << peer.output();
  const auto& verdict = lines[0]["verdict"];

  EXPECT_EQ(verdict["type"], c.verdict);
  EXPECT_EQ(verdict.value("reason", ""), c.reason);
  EXPECT_EQ(verdict.contains("cloud_key"), c.cloud_key != nullptr) << verdict;
  if (c.cloud_key) {
    EXPECT_EQ(lines[0]["verdict_text"], std::string{R"({"type":"welcome","host":"desk-one",)"} +
                                            R"("label":"Desk one",)" +
                                            R"("public_url":"https://desk-one.link.example",)" +
                                            R"("cloud_key":")" + c.cloud_key + R"("})");
  }
  const auto hellos = server_.hellos();
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(hellos[0].verdict, c.verdict);
  EXPECT_EQ(hellos[0].reason, c.reason);
  EXPECT_EQ(nlohmann::json::parse(hellos[0].text)["public_key"], public_key_);
}

INSTANTIATE_TEST_SUITE_P(
    cases, link_server_verdicts,
    ::testing::Values(
        verdict_case_t{"enrolled_key", true, nullptr, false, nullptr, "welcome", ""},
        verdict_case_t{"enrolled_key_with_cloud_key", true, nullptr, false, "ck-7f3a", "welcome", ""},
        verdict_case_t{"flipped_signature_bit", true, nullptr, true, nullptr, "rejected",
                       "bad_signature"},
        verdict_case_t{"key_not_enrolled", false, nullptr, false, nullptr, "rejected", "unknown_key"},
        verdict_case_t{"code_typed_in_lower_case", false, "abcde-fghjk", false, nullptr, "welcome", ""},
        verdict_case_t{"enroll_signature_flipped", false, "ABCDE-FGHJK", true, nullptr, "rejected",
                       "bad_signature"},
        verdict_case_t{"code_never_handed_out", false, "ZZZZZ-ZZZZZ", false, nullptr, "rejected",
                       "invalid_code"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(link_server_test, carries_a_guest_get_as_open_and_end_and_brings_the_answer_back) {
  server_.set_script({{"known_keys", {public_key_}}});
  ASSERT_TRUE(server_.start()) << server_.output();
  auto args = connect_args(seed_);
  args.insert(args.end(), {"--answer", "hello guest"});
  test::child_process_t peer{"/usr/bin/python3", args, {}, dir_.path() / "peer.out"};
  ASSERT_TRUE(peer.wait_for_output("verdict", std::chrono::seconds{60})) << peer.output();
  ASSERT_TRUE(test::contains(peer.output(), R"("type": "welcome")")) << peer.output();

  // A guest that claims an address of its own: the front tells the host the real one.
  test::child_process_t curl{"/usr/bin/curl",
                             {"-sS", "-i", "-H", "User-Agent:", "-H", "Accept:", "-H",
                              "X-Forwarded-For: 203.0.113.9", server_.front_url() + "/hello?x=1"},
                             {},
                             dir_.path() / "curl.out"};
  ASSERT_EQ(curl.wait(std::chrono::seconds{60}), 0) << curl.output();
  ASSERT_EQ(peer.wait(std::chrono::seconds{60}), 0) << peer.output();

  const auto answer = curl.output();
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_TRUE(test::contains(answer, "\r\ncontent-type: text/plain\r\n")) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 15), "\r\n\r\nhello guest") << answer;

  std::vector<std::string> frames;
  for (const auto& line : json_lines(peer.output())) {
    if (line.contains("frame")) {
      frames.push_back(line["frame"].get<std::string>());
    }
  }
  ASSERT_EQ(frames.size(), 3u) << peer.output();
  ASSERT_GE(frames[0].size(), 10u);
  const auto stream_hex = frames[0].substr(2, 8);
  EXPECT_NE(stream_hex, "00000000");
  const auto host = "127.0.0.1:" + std::to_string(server_.front_port());
  const auto open_body = std::string{"\x00", 1} + str16("GET") + str16("/hello?x=1") + u16(2) +
                         str16("Host") + str16(host) + str16("X-Forwarded-For") + str16("127.0.0.1");
  EXPECT_EQ(frames[0], "01" + stream_hex + hex(open_body));
  EXPECT_EQ(frames[1], "04" + stream_hex) << "End right after a bodiless request";
  EXPECT_EQ(frames[2], "06" + stream_hex + "0000000b") << "credit for the 11 bytes the guest took";
}

struct setup_fault_t {
  const char* name;
  nlohmann::json script;
  const char* labels; // the key file's text
  const char* error;  // what the fake says before it ends
};

void PrintTo(const setup_fault_t& c, std::ostream* out) { *out << c.name; }

class link_server_setup_faults : public ::testing::TestWithParam<setup_fault_t> {};

TEST_P(link_server_setup_faults, ends_with_a_clear_error) {
  const auto& c = GetParam();
  test::temp_dir_t dir;
  std::ofstream{dir.path() / "keys.js"} << c.labels;
  test::link_server_t server;
  server.set_keys_file(dir.path() / "keys.js");
  server.set_script(c.script);
  EXPECT_FALSE(server.start());
  EXPECT_TRUE(test::contains(server.output(), c.error)) << server.output();
}

INSTANTIATE_TEST_SUITE_P(
    cases, link_server_setup_faults,
    ::testing::Values(
        setup_fault_t{"label_missing", nlohmann::json::object(),
                      "export const LINK_CONTEXT = 'fixture-labels/v1';\n"
                      "export const AUTH_PURPOSE = 'sign';\n",
                      "has no line 'export const ENROLL_PURPOSE = ...;'"},
        setup_fault_t{"label_of_the_wrong_width", nlohmann::json::object(),
                      "export const LINK_CONTEXT = 'fixture-labels/v10';\n"
                      "export const AUTH_PURPOSE = 'sign';\n"
                      "export const ENROLL_PURPOSE = 'redeem';\n",
                      "LINK_CONTEXT in"},
        setup_fault_t{"unknown_script_member", {{"attempt", nlohmann::json::array()}}, labels_file_text,
                      "script: unknown members ['attempt']"},
        setup_fault_t{"no_enrollment_code", {{"enrollment_codes", {"ABCDE-FGHJ"}}}, labels_file_text,
                      "script: 'ABCDE-FGHJ' is no enrollment code"},
        setup_fault_t{"upgrade_answer_101", {{"attempts", {{{"upgrade", 101}}}}}, labels_file_text,
                      "attempts[0].upgrade is not accept, silent or an HTTP status other than 101"}),
    [](const auto& info) { return std::string{info.param.name}; });

} // namespace
