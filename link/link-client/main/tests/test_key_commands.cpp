// The commands that only use the host key, run as the engine and a person run them.

#include "link_client_process.h"
#include "openssl_check.h"

#include "link_proto/auth.h"

#include <child_process.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

namespace {

using link_client_test::lines;
using link_client_test::run_link_client;
namespace auth = link_proto::auth;

// A key made by the library, as `enroll` would leave it.
std::string make_key(const test::temp_dir_t& dir) {
  const auto path = dir.path() / "keys" / "host.key";
  EXPECT_TRUE(auth::load_or_create_host_key(path).ok());
  return path.string();
}

// 43 characters of base64url: 32 bytes.
const std::string nonce_text = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8";

std::vector<std::string> attest_args(const std::string& key, const std::string& nonce,
                                     const std::string& authority = "Cloud.Example.NET:443") {
  return {"attest-device", "--key-file", key, "--computer", "den-pc", "--device-key",
          "-dk_1", "--nonce", nonce, "--authority", authority};
}

TEST(LinkClientKeyCommands, PubkeyPrintsTheKeyTextAndItsFingerprint) {
  test::temp_dir_t dir;
  const std::string key = make_key(dir);
  const auto r = run_link_client({{"pubkey", "--key-file", key}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto read = auth::read_host_key(key);
  ASSERT_TRUE(read.ok());
  const auto& public_key = read.key().public_key();
  EXPECT_EQ(r.out, auth::public_key_text(public_key) + " " + auth::key_fingerprint(public_key) + "\n");
  EXPECT_TRUE(std::regex_match(r.out, std::regex{R"([A-Za-z0-9_-]{43} [0-9a-f]{16}\n)"})) << r.out;

  // Reading never creates: a missing file is named with the system's text, and no file appears.
  const auto missing = dir.path() / "none" / "host.key";
  const auto none = run_link_client({{"pubkey", "--key-file", missing.string()}});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(lines(none.err), std::vector<std::string>{"Cannot read the host key file " + missing.string() +
                                                      ": No such file or directory"});
  EXPECT_FALSE(std::filesystem::exists(missing));
  // So is one that cannot be opened; a file that is no key already says which it is.
  const auto folder = dir.path();
  const auto unreadable = run_link_client({{"pubkey", "--key-file", folder.string()}});
  EXPECT_EQ(unreadable.exit_code, 2);
  ASSERT_EQ(lines(unreadable.err).size(), 1u) << unreadable.err;
  EXPECT_TRUE(lines(unreadable.err)[0].starts_with("Cannot read the host key file " + folder.string() + ": "))
      << unreadable.err;
}

// A key others may read or write is refused, as a secure shell refuses such a private key:
// the file and its mode are named, and nothing is printed on standard output.
TEST(LinkClientKeyCommands, AKeyOthersMayReadIsRefused) {
  test::temp_dir_t dir;
  const std::string key = make_key(dir);
  for (const auto mode : {0644, 0666, 0640, 0604, 0620}) {
    SCOPED_TRACE(mode);
    std::filesystem::permissions(key, static_cast<std::filesystem::perms>(mode));
    for (const auto& args : {std::vector<std::string>{"pubkey", "--key-file", key},
                             attest_args(key, nonce_text)}) {
      const auto r = run_link_client({args});
      EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, "") << args[0];
      char text[8];
      std::snprintf(text, sizeof text, "%04o", mode);
      EXPECT_NE(r.err.find(key), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(std::string{"permissions "} + text), std::string::npos) << r.err;
    }
  }
  // The owner's alone, and read-only for the owner, are fine.
  for (const auto mode : {0600, 0400}) {
    std::filesystem::permissions(key, static_cast<std::filesystem::perms>(mode));
    const auto r = run_link_client({{"pubkey", "--key-file", key}});
    EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err;
  }
}

TEST(LinkClientKeyCommands, AttestDeviceSignsTheDeviceComputerTranscript) {
  test::temp_dir_t dir;
  const std::string key = make_key(dir);
  const auto r = run_link_client({attest_args(key, nonce_text)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.size(), 103u) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex{R"re(\{"signature":"([A-Za-z0-9_-]{86})"\}\n)re"})) << r.out;

  // The openssl tool accepts it over the transcript of the values exactly as given, the
  // authority in its normal form.
  const auto read = auth::read_host_key(key);
  ASSERT_TRUE(read.ok());
  const auto nonce = auth::decode_challenge_nonce(nonce_text);
  ASSERT_TRUE(nonce);
  const auto transcript = link_proto::cloud::device_computer_transcript(*nonce, "den-pc", "-dk_1", "cloud.example.net");
  const std::string public_text = auth::public_key_text(read.key().public_key());
  const auto signed_again = read.key().sign(transcript);
  ASSERT_TRUE(signed_again);
  // Ed25519 is deterministic: the program's signature is the library's over that transcript.
  EXPECT_EQ(m[1].str(), auth::signature_text(*signed_again));
  EXPECT_TRUE(link_test::openssl_verifies(public_text, *signed_again, transcript));

  // Case and ":443" leave the signature as it is; another port does not.
  const auto same = run_link_client({attest_args(key, nonce_text, "cloud.example.net")});
  EXPECT_EQ(same.out, r.out);
  const auto other = run_link_client({attest_args(key, nonce_text, "cloud.example.net:8443")});
  EXPECT_EQ(other.exit_code, 0);
  EXPECT_NE(other.out, r.out);
}

TEST(LinkClientKeyCommands, AttestDeviceRefusesWhatIsNoChallengeNonceAfterTheKey) {
  test::temp_dir_t dir;
  const std::string key = make_key(dir);
  const struct {
    const char* what;
    std::string key;
    std::string nonce;
    std::string err;
  } rows[] = {
      {"31 bytes", key, nonce_text.substr(0, 42), "--nonce is not a challenge nonce"},
      {"padded", key, nonce_text + "=", "--nonce is not a challenge nonce"},
      {"not base64url", key, "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr+", "--nonce is not a challenge nonce"},
      {"the key comes first", (dir.path() / "missing.key").string(), "x", "No such file or directory"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = run_link_client({attest_args(row.key, row.nonce)});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), std::vector<std::string>{row.err}) << r.err;
  }
}

} // namespace
