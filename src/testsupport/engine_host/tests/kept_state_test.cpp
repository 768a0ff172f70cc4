#include "engine_host.h"
#include "kept_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The first set kept under a name is the one given, to any home, with each file's permissions
// (a key stays owner-only); a set nothing was kept under gives nothing and writes nothing.
TEST(KeptState, TheFirstSetKeptUnderANameIsGivenAgain) {
  test::temp_dir_t dir;
  const std::string set = "kept-state-test-" + std::to_string(::getpid());
  const std::vector<test::kept_file_t> given{{"key.pem", dir.path() / "given" / "key.pem"},
                                             {"cert.pem", dir.path() / "given" / "cert.pem"}};
  EXPECT_FALSE(test::take_kept(set, given));
  EXPECT_FALSE(fs::exists(given[0].path));

  write(dir.path() / "a.key", "first key");
  fs::permissions(dir.path() / "a.key", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  write(dir.path() / "a.pem", "first cert");
  write(dir.path() / "b.key", "second key");
  write(dir.path() / "b.pem", "second cert");
  test::keep(set, {{"key.pem", dir.path() / "a.key"}, {"cert.pem", dir.path() / "a.pem"}});
  test::keep(set, {{"key.pem", dir.path() / "b.key"}, {"cert.pem", dir.path() / "b.pem"}});

  ASSERT_TRUE(test::take_kept(set, given));
  EXPECT_EQ(read(given[0].path), "first key");
  EXPECT_EQ(read(given[1].path), "first cert");
  EXPECT_EQ(fs::status(given[0].path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A set is given whole or not at all.
  EXPECT_FALSE(test::take_kept(set, {{"key.pem", dir.path() / "other.key"}, {"missing", dir.path() / "m"}}));
  EXPECT_FALSE(fs::exists(dir.path() / "other.key"));
  fs::remove_all(fs::path{TF_KEPT_STATE_DIR} / set);
}

// Two engines and two clients of one case differ, whether their keys were just made or kept
// from an earlier case.
TEST(KeptState, TheEnginesAndClientsOfOneCaseDiffer) {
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
