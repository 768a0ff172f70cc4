// The known-hosts store: its keys, its exact file and its refusal to replace an identity
// nobody accepted.

#include "core/app_state.h"
#include "core/files.h"
#include "core/known_hosts.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

tls::Fingerprint digest(std::uint8_t fill) {
  tls::Fingerprint d{};
  d.fill(fill);
  return d;
}

struct store_t {
  fs::path dir;
  core::AppState state;
  store_t() {
    char pattern[] = "/tmp/tf-known-XXXXXX";
    dir = ::mkdtemp(pattern);
    state.known_hosts.with([&](core::KnownHosts& k) { k.path = dir / "data" / "known_hosts.json"; });
  }
  ~store_t() {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir, ignored);
  }
  fs::path file() const { return dir / "data" / "known_hosts.json"; }
};

TEST(KnownHosts, HostPortKeys) {
  struct key_case_t {
    const char* host;
    std::uint16_t port;
    const char* key;
  } cases[] = {{"Host.Example.ORG", 443, "host.example.org:443"},
               {"host.example.", 8443, "host.example.:8443"},
               {"fe80::A:b", 47984, "[fe80::A:b]:47984"},
               {"10.0.0.1", 1, "10.0.0.1:1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(core::host_port(c.host, c.port), c.key) << c.host;
  }
}

TEST(KnownHosts, TheFileIsWrittenWholeInKeyOrder) {
  store_t store;
  const auto before = std::chrono::system_clock::now();
  // The data folder does not exist yet: the first recording makes it.
  ASSERT_FALSE(core::remember_known_host(store.state, "zeta.example", 443, digest(0xab), false));
  ASSERT_FALSE(core::remember_known_host(store.state, "Alpha.Example", 8443, digest(0x01), false));
  const auto seconds = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  };
  const auto hosts = store.state.known_hosts.get().hosts;
  ASSERT_EQ(hosts.size(), 2u);
  const auto alpha = hosts.at("alpha.example:8443");
  const auto zeta = hosts.at("zeta.example:443");
  EXPECT_GE(alpha.confirmed_at, seconds(before));
  EXPECT_LE(alpha.confirmed_at, seconds(std::chrono::system_clock::now()));
  const std::string expected =
      "{\n"
      "  \"alpha.example:8443\": {\n"
      "    \"sha256\": \"0101010101010101010101010101010101010101010101010101010101010101\",\n"
      "    \"confirmed_at\": " + std::to_string(alpha.confirmed_at) + "\n"
      "  },\n"
      "  \"zeta.example:443\": {\n"
      "    \"sha256\": \"abababababababababababababababababababababababababababababababab\",\n"
      "    \"confirmed_at\": " + std::to_string(zeta.confirmed_at) + "\n"
      "  }\n"
      "}";
  EXPECT_EQ(core::read_file(store.file()), expected);
  EXPECT_FALSE(fs::exists(store.file().string() + ".tmp"));
  struct stat info {};
  ASSERT_EQ(::stat(store.file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u); // owner-only, as the temporary file was made

  // What was written reads back as the same map.
  const auto loaded = core::load_known_hosts(store.file());
  ASSERT_EQ(loaded.hosts.size(), 2u);
  EXPECT_EQ(loaded.hosts.at("alpha.example:8443").sha256, alpha.sha256);
  EXPECT_EQ(core::known_hosts_text({}), "{}");
}

TEST(KnownHosts, AChangedIdentityIsReplacedOnlyWhenAccepted) {
  store_t store;
  ASSERT_FALSE(core::remember_known_host(store.state, "host.example", 443, digest(1), false));
  const auto first = core::read_file(store.file());
  // The same identity again is fine.
  EXPECT_FALSE(core::remember_known_host(store.state, "HOST.example", 443, digest(1), false));

  const auto refused = core::remember_known_host(store.state, "host.example", 443, digest(2), false);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, core::identity_changed_error);
  EXPECT_EQ(store.state.known_hosts.get().hosts.at("host.example:443").sha256,
            "0101010101010101010101010101010101010101010101010101010101010101");

  EXPECT_FALSE(core::remember_known_host(store.state, "host.example", 443, digest(2), true));
  const auto hosts = store.state.known_hosts.get().hosts;
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts.at("host.example:443").sha256,
            "0202020202020202020202020202020202020202020202020202020202020202");
  EXPECT_NE(core::read_file(store.file()), first);
}

TEST(KnownHosts, AFolderThatCannotBeWrittenGivesTheErrorAndKeepsTheFile) {
  store_t store;
  ASSERT_FALSE(core::remember_known_host(store.state, "a.example", 1, digest(1), false));
  const auto before = core::read_file(store.file());
  // No file may grow, as on a full disk, which stops root as well: writing fails.
  const auto error = [&] {
    const test::file_size_limit_t full{0};
    return core::remember_known_host(store.state, "b.example", 2, digest(2), false);
  }();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("Couldn't save this computer's identity: ", 0), 0u) << *error;
  EXPECT_NE(error->find("File too large"), std::string::npos) << *error;
  EXPECT_EQ(core::read_file(store.file()), before);
  // The run still knows the host.
  EXPECT_EQ(store.state.known_hosts.get().hosts.count("b.example:2"), 1u);
}

} // namespace
