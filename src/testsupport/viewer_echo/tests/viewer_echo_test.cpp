#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"
#include "viewer_echo.h"

namespace {

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream lines{text};
  std::string line;
  while (std::getline(lines, line)) {
    out.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return out;
}

class viewer_echo_test : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(echo_.start()) << echo_.output(); }
  test::temp_dir_t dir_;
  test::viewer_echo_t echo_;
};

TEST_F(viewer_echo_test, the_pin_it_tells_is_the_sha256_of_its_certificate) {
  const auto digest = test::shell_output("openssl x509 -in " + echo_.cert_file().string() +
                                         " -outform DER | sha256sum");
  EXPECT_EQ(digest.substr(0, 64), echo_.cert_sha256());
}

TEST_F(viewer_echo_test, echoes_a_request_byte_for_byte) {
  // Every byte value, line ends and a NUL among them, so no text handling goes unnoticed.
  std::string body;
  for (int i = 0; i < 256; ++i) {
    body += static_cast<char>(i);
  }
  body += "\r\n\r\nend";
  const auto body_file = dir_.path() / "body.bin";
  std::ofstream{body_file, std::ios::binary} << body;

  test::child_process_t curl{
      "/usr/bin/curl",
      {"-sS", "--cacert", echo_.cert_file().string(), "-X", "PATCH", "-H", "User-Agent:", "-H",
       "Accept:", "-H", "X-Mixed-Case: Value  One", "-H", "x-second: 2", "-H",
       "Content-Type: application/octet-stream", "--data-binary", "@" + body_file.string(),
       echo_.url() + "/view/a%20b?t=abc&u=1"},
      {},
      dir_.path() / "curl.out"};
  ASSERT_EQ(curl.wait(std::chrono::seconds{60}), 0) << curl.output();
  const auto echoed = nlohmann::json::parse(curl.output());

  EXPECT_EQ(echoed["method"], "PATCH");
  EXPECT_EQ(echoed["path"], "/view/a%20b?t=abc&u=1");
  const auto host = "127.0.0.1:" + std::to_string(echo_.port());
  using pair = std::vector<std::string>;
  const auto headers = nlohmann::json(std::vector<pair>{{"Host", host},
                                                        {"X-Mixed-Case", "Value  One"},
                                                        {"x-second", "2"},
                                                        {"Content-Type", "application/octet-stream"},
                                                        {"Content-Length", std::to_string(body.size())}});
  EXPECT_EQ(echoed["headers"], headers);
  EXPECT_EQ(echoed["body"], base64(body));
}

TEST_F(viewer_echo_test, echoes_websocket_messages_of_both_kinds) {
  test::child_process_t client{"/usr/bin/python3",
                               {TF_WS_ECHO_CLIENT,
                                "wss://127.0.0.1:" + std::to_string(echo_.port()) + "/viewer/ws",
                                echo_.cert_file().string()},
                               {},
                               dir_.path() / "client.out"};
  ASSERT_EQ(client.wait(std::chrono::seconds{60}), 0) << client.output();
  const auto lines = json_lines(client.output());
  ASSERT_EQ(lines.size(), 4u) << client.output();
  EXPECT_EQ(lines[0]["cert_sha256"], echo_.cert_sha256());
  EXPECT_EQ(lines[1]["subprotocol"], "echo.one");
  EXPECT_EQ(lines[2]["text"], "hello, echo");
  EXPECT_EQ(lines[3]["binary"], "0001feff");
}

} // namespace
