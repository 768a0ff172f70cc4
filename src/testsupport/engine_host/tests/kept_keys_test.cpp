#include "engine_host.h"
#include "kept_keys.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) {
  std::ifstream in{file, std::ios::binary};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) {
  std::ofstream{file, std::ios::binary} << text;
}

} // namespace

// The first pair kept under a name is the one given, to any folder, with the key owner-only;
// a name nothing was kept under gives nothing and writes nothing.
TEST(KeptKeys, TheFirstPairKeptUnderANameIsGivenAgain) {
  test::temp_dir_t dir;
  const std::string name = "kept-keys-test-" + std::to_string(::getpid());
  const fs::path key = dir.path() / "given" / "key.pem";
  const fs::path cert = dir.path() / "given" / "cert.pem";
  EXPECT_FALSE(test::take_kept_pair(name, key, cert));
  EXPECT_FALSE(fs::exists(key));

  write(dir.path() / "a.key", "first key");
  write(dir.path() / "a.pem", "first cert");
  write(dir.path() / "b.key", "second key");
  write(dir.path() / "b.pem", "second cert");
  test::keep_pair(name, dir.path() / "a.key", dir.path() / "a.pem");
  test::keep_pair(name, dir.path() / "b.key", dir.path() / "b.pem");

  ASSERT_TRUE(test::take_kept_pair(name, key, cert));
  EXPECT_EQ(read(key), "first key");
  EXPECT_EQ(read(cert), "first cert");
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove_all(fs::path{TF_KEPT_KEYS_DIR} / name);
}

// Two engines and two clients of one case differ, whether their keys were just made or kept
// from an earlier case.
TEST(KeptKeys, TheEnginesAndClientsOfOneCaseDiffer) {
  test::engine_host_t one(TF_ENGINE_PATH);
  one.pair_client("Same");
  ASSERT_TRUE(one.start()) << one.output();
  // Made once the first one holds its ports, so it picks others.
  test::engine_host_t two(TF_ENGINE_PATH);
  two.pair_client("Same");
  ASSERT_TRUE(two.start()) << two.output();
  EXPECT_NE(one.server_cert_pem(), "");
  EXPECT_NE(one.server_cert_pem(), two.server_cert_pem());
  EXPECT_NE(read(one.client_cert()), "");
  EXPECT_NE(read(one.client_cert()), read(two.client_cert()));
}
