// The bytes the host key signs, checked by those who check them: the openssl tool against the
// public key text, and the fake cloud's own checker against the transcript it builds itself.

#include "key_fixture.h"
#include "openssl_check.h"

#include "link_proto/auth.h"

#include <child_process.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace link_proto::auth;
using link_proto::hello_kind_e;
using namespace std::chrono_literals;
using bytes_t = std::vector<std::uint8_t>;
using link_test::openssl_verifies;

nonce_t sample_nonce() {
  nonce_t nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  return nonce;
}

bytes_t bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

bytes_t join(std::initializer_list<bytes_t> parts) {
  bytes_t out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const bytes_t zero{0};

host_key_t rfc_key(const test::temp_dir_t& dir) {
  const auto path = dir.path() / "host.key";
  link_test::write_file(path, link_test::rfc_key_line());
  return link_test::must_read(path);
}

TEST(SigningLabels, AreTheKeyFilesTextsOfTheirWidths) {
  const std::string labels = link_test::read_file(std::filesystem::path{TF_SOURCE_DIR} /
                                                  "src/app/web/transport/web-keys.js");
  const struct {
    const char* name;
    std::string_view value;
    std::size_t width;
  } cases[] = {
      {"LINK_CONTEXT", LINK_SIGNING_CONTEXT, 17},
      {"AUTH_PURPOSE", AUTH_LABEL, 4},
      {"ENROLL_PURPOSE", ENROLL_LABEL, 6},
      {"CLOUD_CONTEXT", CLOUD_SIGNING_CONTEXT, 18},
      {"DEVICE_COMPUTER_PURPOSE", DEVICE_COMPUTER_LABEL, 15},
  };
  for (const auto& c : cases) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        labels, match, std::regex{std::string{"export const "} + c.name + " = '([^']*)';"}))
        << c.name;
    EXPECT_EQ(match[1].str(), c.value) << c.name;
    EXPECT_EQ(c.value.size(), c.width) << c.name;
    EXPECT_EQ(c.value.find('\0'), std::string_view::npos) << c.name;
  }
}

TEST(LinkTranscript, AuthAndEnrollBytes) {
  const auto nonce = sample_nonce();
  const std::string authority = "link.example.org";
  ASSERT_EQ(authority.size(), 16u);
  const bytes_t nonce_bytes{nonce.begin(), nonce.end()};

  const auto auth = link_transcript(hello_kind_e::auth, nonce, authority);
  ASSERT_TRUE(auth);
  EXPECT_EQ(auth->size(), 73u);
  EXPECT_EQ(*auth, join({bytes_of(LINK_SIGNING_CONTEXT), zero, bytes_of(AUTH_LABEL), zero,
                         nonce_bytes, zero, bytes_of(authority), zero}));
  // A code means nothing to an auth hello.
  EXPECT_EQ(link_transcript(hello_kind_e::auth, nonce, authority, "ABCDE-FGHJK"), auth);

  const auto enroll =
      link_transcript(hello_kind_e::enroll, nonce, " Link.Example.ORG.:443", "abcde-fghjk");
  ASSERT_TRUE(enroll);
  EXPECT_EQ(enroll->size(), 85u);
  EXPECT_EQ(*enroll, join({bytes_of(LINK_SIGNING_CONTEXT), zero, bytes_of(ENROLL_LABEL), zero,
                           nonce_bytes, zero, bytes_of(authority), zero, bytes_of("ABCDEFGHJK")}));

  EXPECT_EQ(link_transcript(hello_kind_e::enroll, nonce, authority, "ABCDE-FGHJ"), std::nullopt);
  EXPECT_EQ(link_transcript(hello_kind_e::enroll, nonce, authority, ""), std::nullopt);
}

TEST(DeviceComputerTranscript, Bytes) {
  const auto nonce = sample_nonce();
  const std::string computer = "Fen's Mac mini \xC3\xBC";
  const std::string device_key = "dGhlIGRldmljZSBrZXkgb2YgdGhlIHBhZ2UgYXMgdGV4dA";
  const auto transcript = link_proto::cloud::device_computer_transcript(nonce, computer, device_key,
                                                                        "Cloud.Example.test.:443");
  const std::string authority = "cloud.example.test";
  EXPECT_EQ(transcript.size(), 71u + computer.size() + device_key.size() + authority.size());
  EXPECT_EQ(
      transcript,
      join({bytes_of(CLOUD_SIGNING_CONTEXT), zero, bytes_of(DEVICE_COMPUTER_LABEL), zero,
            bytes_of({reinterpret_cast<const char*>(nonce.data()), nonce.size()}), zero,
            bytes_of(computer), zero, bytes_of(device_key), zero, bytes_of(authority), zero}));
  EXPECT_EQ(transcript.back(), 0);
  // Empty texts still keep their places.
  EXPECT_EQ(link_proto::cloud::device_computer_transcript(nonce, "", "", "").size(), 71u);
}

TEST(SignedHello, EnrollAndAuthHellosVerifyWithTheOpensslTool) {
  test::temp_dir_t dir;
  const auto key = load_or_create_host_key(dir.path() / "host.key");
  ASSERT_TRUE(key.ok()) << key.error().message;
  const auto nonce = sample_nonce();
  const std::string public_text = public_key_text(key.key().public_key());
  ASSERT_EQ(public_text.size(), 43u);

  const auto enroll =
      signed_hello(key.key(), nonce, "Link.Example.org:443", std::string_view{"abcde fghjk"},
                   "tallowfen-link-client/0.2.8", 3);
  ASSERT_TRUE(enroll.ok()) << enroll.error();
  EXPECT_EQ(enroll.hello().kind, hello_kind_e::enroll);
  EXPECT_EQ(enroll.hello().code, "abcde fghjk");
  EXPECT_EQ(enroll.hello().version, 3u);
  EXPECT_EQ(enroll.hello().client, "tallowfen-link-client/0.2.8");
  EXPECT_EQ(enroll.hello().public_key, key.key().public_key());
  EXPECT_EQ(signature_text(enroll.hello().signature).size(), 86u);
  const auto enroll_bytes =
      link_transcript(hello_kind_e::enroll, nonce, "link.example.org", "ABCDEFGHJK");
  EXPECT_TRUE(openssl_verifies(public_text, enroll.hello().signature, *enroll_bytes));

  const auto auth = signed_hello(key.key(), nonce, "link.example.org", std::nullopt, "c", 1);
  ASSERT_TRUE(auth.ok()) << auth.error();
  EXPECT_EQ(auth.hello().kind, hello_kind_e::auth);
  EXPECT_EQ(auth.hello().code, "");
  const auto auth_bytes = link_transcript(hello_kind_e::auth, nonce, "link.example.org");
  EXPECT_TRUE(openssl_verifies(public_text, auth.hello().signature, *auth_bytes));
  // Each signature holds only for its own transcript.
  EXPECT_FALSE(openssl_verifies(public_text, auth.hello().signature, *enroll_bytes));

  const auto bad_code =
      signed_hello(key.key(), nonce, "link.example.org", std::string_view{"ABCDE-FGHJU"}, "c", 1);
  ASSERT_FALSE(bad_code.ok());
  EXPECT_EQ(bad_code.error(), "not an enrollment code");
}

TEST(DeviceComputerSignature, VerifiesWithTheOpensslToolAndChangesOnlyWithWhatMatters) {
  test::temp_dir_t dir;
  const auto key = rfc_key(dir);
  const auto nonce = sample_nonce();
  const std::string device_key = "Vb0bKQ3NQ2nE3y3lQ4p8xTw0fQe1y6xU9kI1rW6b2Zc";
  const auto signature_for = [&](std::string_view device, std::string_view authority) {
    const auto signature = key.sign(
        link_proto::cloud::device_computer_transcript(nonce, "Fen-Studio", device, authority));
    EXPECT_TRUE(signature);
    return signature.value_or(signature_t{});
  };
  const auto base = signature_for(device_key, "cloud.example.test:8443");
  EXPECT_TRUE(openssl_verifies(public_key_text(key.public_key()), base,
                               link_proto::cloud::device_computer_transcript(
                                   nonce, "Fen-Studio", device_key, "cloud.example.test:8443")));
  EXPECT_EQ(signature_for(device_key, "cloud.example.test:8443"), base);
  EXPECT_EQ(signature_for(device_key, "CLOUD.Example.Test:8443"), base);

  std::string other_device = device_key;
  other_device[10] = other_device[10] == 'A' ? 'B' : 'A';
  EXPECT_NE(signature_for(other_device, "cloud.example.test:8443"), base);
  EXPECT_NE(signature_for(device_key, "cloud.example.test:8444"), base);

  const auto bare = signature_for(device_key, "cloud.example.test");
  EXPECT_NE(bare, base);
  EXPECT_EQ(signature_for(device_key, "cloud.example.test:443"), bare);
  EXPECT_EQ(signature_for(device_key, "Cloud.Example.Test:443"), bare);
}

TEST(DeviceComputerSignature, TheFakeCloudVerifiesItOverTheTranscriptItBuilds) {
  const std::string node = TF_NODE;
  ASSERT_FALSE(node.empty()) << "node is not installed (scripts/setup installs nodejs)";
  test::temp_dir_t dir;
  const auto key = load_or_create_host_key(dir.path() / "host.key");
  ASSERT_TRUE(key.ok()) << key.error().message;
  const nonce_t nonce = sample_nonce();
  const std::string nonce_text = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8";
  ASSERT_EQ(decode_challenge_nonce(nonce_text), nonce);
  const std::string device_key = "Vb0bKQ3NQ2nE3y3lQ4p8xTw0fQe1y6xU9kI1rW6b2Zc";

  // What the computer signs, and what the cloud is told; the cloud knows its own origin.
  const struct {
    const char* name;
    std::string computer_signed;
    std::string authority_signed;
    std::string computer_told;
    std::string origin;
    bool verifies;
  } cases[] = {
      {"default port", "Fen's Mac mini \xC3\xBC", "Cloud.Example.test.:443",
       "Fen's Mac mini \xC3\xBC", "https://cloud.example.test", true},
      {"own port", "Fen-Studio", "CLOUD.example.test:8443", "Fen-Studio",
       "https://cloud.example.test:8443", true},
      {"another computer", "Fen-Studio", "cloud.example.test", "Fen-Attic",
       "https://cloud.example.test", false},
      {"another port", "Fen-Studio", "cloud.example.test:8443", "Fen-Studio",
       "https://cloud.example.test", false},
  };
  nlohmann::json requests = nlohmann::json::array();
  std::vector<bool> expected;
  for (const auto& c : cases) {
    const auto signature = key.key().sign(link_proto::cloud::device_computer_transcript(
        nonce, c.computer_signed, device_key, c.authority_signed));
    ASSERT_TRUE(signature) << c.name;
    requests.push_back({{"origin", c.origin},
                        {"nonce", nonce_text},
                        {"computer", c.computer_told},
                        {"device_key", device_key},
                        {"public_key", public_key_text(key.key().public_key())},
                        {"signature", signature_text(*signature)}});
    expected.push_back(c.verifies);
  }
  link_test::write_file(dir.path() / "cases.json", requests.dump());
  test::child_process_t check(node,
                              {std::string{TF_LINK_AUTH_TESTS} + "/cloud_check.mjs",
                               TF_WEB_TESTS_DIR, (dir.path() / "cases.json").string(),
                               (dir.path() / "out.json").string()},
                              {"NODE_PATH=/usr/share/nodejs"}, dir.path() / "check.log");
  ASSERT_EQ(check.wait(120s), std::optional<int>{0}) << check.output();
  const auto answers = nlohmann::json::parse(link_test::read_file(dir.path() / "out.json"));
  ASSERT_EQ(answers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers[i].get<bool>(), expected[i]) << cases[i].name;
  }
}

} // namespace
