// The identity folder's file handling, in process so the temporary file's name is known and a
// failing rename can take the C library's place.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kp_app/identity.h"

namespace fs = std::filesystem;
using namespace kestrove_player;

namespace {
// While set, putting a file in place under the name client.pem fails as on a full disk; the
// names of the files put in place meanwhile are kept.
std::atomic<bool> g_certificate_rename_fails{false};
std::string g_renamed;
} // namespace

// Takes the place of the C library's rename in this test program only: everything else is
// passed on to the system unchanged.
extern "C" int rename(const char* from, const char* to) noexcept {
  const char* slash = std::strrchr(to, '/');
  const char* name = slash != nullptr ? slash + 1 : to;
  if (g_certificate_rename_fails && std::strcmp(name, "client.pem") == 0) {
    errno = ENOSPC;
    return -1;
  }
  const int rc = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
  if (g_certificate_rename_fails && rc == 0) g_renamed += std::string(name) + " ";
  return rc;
}

namespace {

struct TempDir {
  TempDir() {
    char t[] = "/tmp/kp-identity-XXXXXX";
    path = ::mkdtemp(t);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(IdentityFiles, StaleTemporaryLinkIsNotFollowed) {
  TempDir tmp;
  const fs::path dir = tmp.path / "id";
  fs::create_directories(dir);
  const fs::path victim = tmp.path / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path stale = dir / ("client.tmp" + std::to_string(::getpid()));
  fs::create_symlink(victim, stale);

  auto result = identity::use_directory(dir);
  ASSERT_TRUE(std::holds_alternative<identity::Identity>(result)) << std::get<identity::Error>(result).message;
  EXPECT_EQ(read(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(stale)));
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "client.key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto& id = std::get<identity::Identity>(result);
  EXPECT_TRUE(id.created);
  EXPECT_EQ(id.cert_path, dir / "client.pem");
  EXPECT_EQ(read(dir / "client.pem"), id.cert_pem);
}

TEST(IdentityFiles, FailedCertificateWriteTakesTheNewKeyBack) {
  TempDir tmp;
  const fs::path dir = tmp.path / "id";
  g_certificate_rename_fails = true;
  auto failed = identity::use_directory(dir);
  g_certificate_rename_fails = false;
  ASSERT_TRUE(std::holds_alternative<identity::Error>(failed));
  EXPECT_EQ(std::get<identity::Error>(failed).message,
            "Unable to write " + (dir / "client.pem").string() + ": No space left on device");
  // The key was in place before the certificate failed; neither is left, nor a temporary file.
  EXPECT_EQ(g_renamed, "client.key ");
  EXPECT_TRUE(fs::is_empty(dir));

  // So the next run makes a fresh pair instead of finding the folder incomplete.
  auto again = identity::use_directory(dir);
  ASSERT_TRUE(std::holds_alternative<identity::Identity>(again)) << std::get<identity::Error>(again).message;
  EXPECT_TRUE(std::get<identity::Identity>(again).created);
  EXPECT_TRUE(fs::exists(dir / "client.key"));
}

TEST(IdentityFiles, WriteAtomicReplacesWholeFilesAndReportsFailures) {
  TempDir tmp;
  const fs::path file = tmp.path / "uniqueid.txt";
  ASSERT_FALSE(identity::write_atomic(file, "one\n", false));
  ASSERT_FALSE(identity::write_atomic(file, "two\n", true));
  EXPECT_EQ(read(file), "two\n");
  const auto error = identity::write_atomic(tmp.path / "missing" / "uniqueid.txt", "x", false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Unable to write " + (tmp.path / "missing" / "uniqueid.txt").string() +
                                ": No such file or directory");
  fs::create_directory(tmp.path / "taken.txt");
  fs::create_directory(tmp.path / "taken.txt" / "inside");
  const auto taken = identity::write_atomic(tmp.path / "taken.txt", "x", false);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->message, "Unable to write " + (tmp.path / "taken.txt").string() + ": Is a directory");
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(tmp.path))
    EXPECT_FALSE(e.path().filename().string().find(".tmp") != std::string::npos) << e.path();
  // A link planted at the key's own name is replaced, not followed.
  const fs::path target = tmp.path / "elsewhere";
  std::ofstream{target} << "theirs";
  const fs::path key = tmp.path / "client.key";
  fs::create_symlink(target, key);
  ASSERT_FALSE(identity::write_atomic(key, "secret\n", true));
  EXPECT_EQ(read(target), "theirs");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key)));
  EXPECT_EQ(read(key), "secret\n");
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(IdentityFiles, StrictHostCertificateText) {
  auto made = identity::generate_credentials();
  ASSERT_TRUE((std::holds_alternative<std::pair<std::string, std::string>>(made)));
  const auto& [cert, key] = std::get<std::pair<std::string, std::string>>(made);
  EXPECT_TRUE(identity::strict_pem_certificate(cert));
  EXPECT_TRUE(identity::strict_pem_certificate("Host certificate\n" + cert));
  EXPECT_FALSE(identity::strict_pem_certificate(key));
  EXPECT_FALSE(identity::strict_pem_certificate(""));
  EXPECT_TRUE(identity::readable_certificate(cert));
  EXPECT_TRUE(identity::readable_key(key));
  EXPECT_FALSE(identity::readable_key(cert));
  EXPECT_FALSE(identity::readable_key(key + "trailing"));
  EXPECT_FALSE(identity::readable_key(key + std::string(300, ' ') + "x"));
  EXPECT_TRUE(identity::readable_key(key + std::string(300, '\n')));
}
