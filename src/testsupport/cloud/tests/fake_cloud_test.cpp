// The fake cloud's tickets read back with openssl and basenc alone: the public key it hands
// out checks its signatures over the prefix and the encoded payload, and the payload decodes
// to the JSON it was given.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fake_cloud.h>

namespace {

std::string padded(std::string text) {
  while (text.size() % 4 != 0) {
    text += '=';
  }
  return text;
}

class FakeCloud : public ::testing::Test {
protected:
  // openssl pkeyutl -verify of the signature with the public key the fake hands out; the DER
  // form of an Ed25519 public key is a fixed 12-byte head and the 32 key bytes.
  bool openssl_verifies(const std::string& ticket) {
    const auto dot = ticket.rfind('.');
    std::ofstream{folder_.path() / "message", std::ios::binary} << ticket.substr(0, dot);
    std::ofstream{folder_.path() / "signature.b64"} << padded(ticket.substr(dot + 1));
    std::ofstream{folder_.path() / "key.b64"} << padded(cloud_.public_key());
    const auto dir = "'" + folder_.path().string() + "'";
    const auto out = test::shell_output(
        "cd " + dir + " && basenc -d --base64url signature.b64 > signature && "
        "{ printf '\\060\\052\\060\\005\\006\\003\\053\\145\\160\\003\\041\\000'; "
        "basenc -d --base64url key.b64; } > key.der && "
        "openssl pkeyutl -verify -rawin -pubin -keyform DER -inkey key.der -in message "
        "-sigfile signature 2>&1");
    return out.find("Signature Verified Successfully") != std::string::npos;
  }

  test::fake_cloud_t cloud_;
  test::temp_dir_t folder_;
};

TEST_F(FakeCloud, TicketsAreSignedAsTheCloudSignsThem) {
  EXPECT_EQ(cloud_.public_key().size(), 43u);
  EXPECT_EQ(cloud_.public_key().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  const auto payload = test::fake_cloud_t::owner_payload("h-1", 100, 200);
  const auto ticket = cloud_.ticket(test::owner_ticket_prefix, payload);
  ASSERT_TRUE(ticket.starts_with("tfo1."));
  const auto dot = ticket.rfind('.');
  EXPECT_EQ(ticket.size() - dot - 1, 86u); // 64 bytes, unpadded
  EXPECT_EQ(ticket.find('='), std::string::npos);
  EXPECT_TRUE(openssl_verifies(ticket));

  std::ofstream{folder_.path() / "payload.b64"} << padded(ticket.substr(5, dot - 5));
  const auto decoded = test::shell_output("basenc -d --base64url '" +
                                          (folder_.path() / "payload.b64").string() + "'");
  EXPECT_EQ(nlohmann::json::parse(decoded, nullptr, false), payload) << decoded;

  // A changed payload no longer checks.
  auto altered = ticket;
  altered[7] = altered[7] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(openssl_verifies(altered));
}

} // namespace
