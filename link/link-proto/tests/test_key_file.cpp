// The host key file as the commands meet it: what a new file holds, which contents read as a key,
// two processes creating one path, and a failed write that must not leave a broken key behind.

#include "key_fixture.h"

#include "link_proto/auth.h"

#include <child_process.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace link_proto::auth;
using link_test::read_file;
using link_test::write_file;

// Sets the file-creation mask for one test and puts the old one back.
class umask_scope_t {
public:
  explicit umask_scope_t(mode_t mask) : m_old(::umask(mask)) {}
  ~umask_scope_t() { ::umask(m_old); }

private:
  mode_t m_old;
};

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HostKeyFile, CreatesFoldersAndAnOwnerOnlyKeyLine) {
  const umask_scope_t mask{022};
  test::temp_dir_t dir;
  const auto path = dir.path() / "config" / "link" / "host.key";

  const auto created = load_or_create_host_key(path);
  ASSERT_TRUE(created.ok()) << created.error().message;

  const std::string content = read_file(path);
  ASSERT_EQ(content.size(), 71u);
  EXPECT_EQ(content.substr(0, 27), std::string{HOST_KEY_TAG} + " ");
  EXPECT_EQ(content.back(), '\n');
  EXPECT_EQ(content.substr(27, 43).find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(mode_of(path), 0600u);
  // The folders made for it are the owner's alone, whatever the mask leaves.
  EXPECT_EQ(mode_of(dir.path() / "config"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "config" / "link"), 0700u);
  // Nothing else is left in the folder.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"host.key"});

  // The file holds the key that was returned.
  EXPECT_EQ(link_test::must_read(path).public_key(), created.key().public_key());
  // A second call reads that same key.
  const auto again = load_or_create_host_key(path);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.key().public_key(), created.key().public_key());
  EXPECT_EQ(read_file(path), content);
}

TEST(HostKeyFile, AnExistingFileIsReadAndNotRewritten) {
  test::temp_dir_t dir;
  const auto path = dir.path() / "host.key";
  // Blanks and a carriage return that a rewrite would drop.
  const std::string content = "  " + link_test::rfc_key_line() + "\r\n";
  write_file(path, content);
  // Owner-only but not the mode enroll writes, so a rewrite would show.
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const auto loaded = load_or_create_host_key(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(public_key_text(loaded.key().public_key()), link_test::rfc_public_text);

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0400u);
  EXPECT_EQ(read_file(path), content);
}

TEST(HostKeyFile, TheSeedGivesRfc8032sKeyAndSignatures) {
  test::temp_dir_t dir;
  const auto path = dir.path() / "host.key";
  write_file(path, link_test::rfc_key_line());
  const auto key = link_test::must_read(path);
  EXPECT_EQ(public_key_text(key.public_key()), link_test::rfc_public_text);
  const auto signature = key.sign({});
  ASSERT_TRUE(signature);
  EXPECT_EQ(link_test::hex(*signature), link_test::rfc_empty_signature_hex);
}

struct read_case_t {
  const char* name;
  std::string content;
  bool reads;
};

TEST(HostKeyFile, ReadingTable) {
  const std::string tag{HOST_KEY_TAG};
  const std::string seed{link_test::rfc_seed_text};
  std::string with_plus = seed;
  with_plus[5] = '+';
  std::string with_slash = seed;
  with_slash[5] = '/';
  const std::vector<read_case_t> cases = {
      {"plain line", tag + " " + seed + "\n", true},
      {"no line feed", tag + " " + seed, true},
      {"carriage return and line feed", tag + " " + seed + "\r\n", true},
      {"blank lines around", "\n\n" + tag + " " + seed + "\n\n\n", true},
      {"blanks around", "   " + tag + " " + seed + "  \t\n", true},
      {"two blanks after the tag", tag + "  " + seed + "\n", true},
      {"padding", tag + " " + seed + "=\n", false},
      {"capital tag", "TALLOWFEN-LINK-HOST-KEY-V1 " + seed + "\n", false},
      {"tab separator", tag + "\t" + seed + "\n", false},
      {"31 bytes", tag + " nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyufw\n", false},
      {"33 bytes", tag + " nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2AB\n", false},
      {"plus", tag + " " + with_plus + "\n", false},
      {"slash", tag + " " + with_slash + "\n", false},
      {"leftover bits", tag + " " + seed.substr(0, 42) + "B\n", false},
      {"empty file", "", false},
      {"only white space", " \n\r\n", false},
      {"tag alone", tag + "\n", false},
      {"other tag", "tallowfen-link-host-key-v2 " + seed + "\n", false},
      {"text after the key", tag + " " + seed + " more\n", false},
      {"two lines of keys", tag + " " + seed + "\n" + tag + " " + seed + "\n", false},
  };
  test::temp_dir_t dir;
  const auto path = dir.path() / "host.key";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const auto result = read_host_key(path);
    if (c.reads) {
      ASSERT_TRUE(result.ok()) << result.error().message;
      EXPECT_EQ(public_key_text(result.key().public_key()), link_test::rfc_public_text);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().invalid_data());
      EXPECT_FALSE(result.error().not_found());
      EXPECT_EQ(result.error().message, path.string() + " is not a Kestrove Link host key");
    }
  }
}

TEST(HostKeyFile, NotUtf8NotFoundAndOtherFailuresAreToldApart) {
  test::temp_dir_t dir;
  const auto path = dir.path() / "host.key";
  write_file(path, "\xff" + link_test::rfc_key_line());
  const auto not_utf8 = read_host_key(path);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_TRUE(not_utf8.error().invalid_data());
  EXPECT_FALSE(not_utf8.error().not_found());
  EXPECT_NE(not_utf8.error().message, path.string() + " is not a Kestrove Link host key");

  const auto missing = read_host_key(dir.path() / "absent.key");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_FALSE(missing.error().invalid_data());
  EXPECT_FALSE(missing.error().message.empty());

  // A folder where the file should be, or a file where a folder should be: failures, but not
  // a missing key, so enroll does not go on to create one.
  const auto folder = read_host_key(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_FALSE(folder.error().not_found());
  EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
  const auto created_under_a_file = load_or_create_host_key(path / "host.key");
  ASSERT_FALSE(created_under_a_file.ok());
  EXPECT_FALSE(created_under_a_file.error().not_found());
  const auto no_name = load_or_create_host_key("");
  ASSERT_FALSE(no_name.ok());
  EXPECT_EQ(no_name.error().code, std::errc::invalid_argument);
  EXPECT_EQ(no_name.error().message, "\"\" names no file");
  // The broken file above is refused by enroll too, and left as it was.
  const auto enroll_on_broken = load_or_create_host_key(path);
  ASSERT_FALSE(enroll_on_broken.ok());
  EXPECT_TRUE(enroll_on_broken.error().invalid_data());
  EXPECT_EQ(read_file(path), "\xff" + link_test::rfc_key_line());
}

// Runs `body` in a child process that starts once the parent closes the write end of `go`, and
// hands back what it wrote to its pipe.
struct child_t {
  pid_t pid = -1;
  int out = -1;
};

template <typename F> child_t start_child(const int (&go)[2], F body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    throw std::runtime_error{"pipe failed"};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::close(go[1]);
    char byte = 0;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const std::string said = body();
    const ssize_t written = ::write(pipe_fds[1], said.data(), said.size());
    ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

std::string finish_child(const child_t& child) {
  std::string said;
  char buffer[256];
  for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return said;
}

std::string create_and_tell(const std::filesystem::path& path) {
  const auto result = load_or_create_host_key(path);
  return result.ok() ? public_key_text(result.key().public_key())
                     : "error: " + result.error().message;
}

TEST(HostKeyFile, TwoProcessesCreatingOnePathEndWithOneKey) {
  test::temp_dir_t dir;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const auto path = dir.path() / ("round" + std::to_string(round)) / "host.key";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const auto first = start_child(go, [&] { return create_and_tell(path); });
    const auto second = start_child(go, [&] { return create_and_tell(path); });
    ::close(go[0]);
    ::close(go[1]); // both start now
    const std::string a = finish_child(first);
    const std::string b = finish_child(second);
    ASSERT_EQ(a.size(), 43u) << a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(public_key_text(link_test::must_read(path).public_key()), a);
    EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"host.key"});
  }
}

TEST(HostKeyFile, AFailedWriteLeavesNoKeyFileBehind) {
  test::temp_dir_t dir;
  const auto path = dir.path() / "link" / "host.key";
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  // A file size limit below one key line makes the write fail part way, as a full disk would.
  const auto child = start_child(go, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = load_or_create_host_key(path);
    if (result.ok()) {
      return std::string{"created"};
    }
    return std::to_string(result.error().code.value()) + " " + result.error().message;
  });
  ::close(go[0]);
  ::close(go[1]);
  const std::string said = finish_child(child);
  const std::error_code too_big(EFBIG, std::system_category());
  EXPECT_EQ(said, std::to_string(EFBIG) + " " + too_big.message());

  // No partial file under the key's name or any other: the next enroll makes a good key.
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{});
  const auto next = load_or_create_host_key(path);
  ASSERT_TRUE(next.ok()) << next.error().message;
  EXPECT_EQ(read_file(path).size(), 71u);
}

} // namespace
