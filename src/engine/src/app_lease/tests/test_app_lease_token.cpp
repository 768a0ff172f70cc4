// The desktop app's token file: made owner-only, kept when valid, replaced when not, and
// the checks against it.
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_lease/app_token.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;

struct token_dir_t {
  fs::path dir = fs::temp_directory_path() /
                 ("app-token-" + std::to_string(::getpid()) + "-" + std::to_string(::rand()));
  fs::path file = dir / "nested" / "app_token";
  ~token_dir_t() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const std::string& text, mode_t mode = 0600) {
    fs::create_directories(file.parent_path());
    std::ofstream{file, std::ios::binary} << text;
    ::chmod(file.c_str(), mode);
  }
  std::string read() const {
    std::ifstream in{file, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
  }
  mode_t mode() const {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    return st.st_mode;
  }
};

const std::string valid(64, 'a');

TEST(app_token, creates_an_owner_only_file) {
  token_dir_t t;
  test::log_capture_t log;
  auto token = app_auth::load_or_create_token(t.file);
  ASSERT_TRUE(token);
  EXPECT_TRUE(app_auth::is_valid_token_format(*token));
  EXPECT_EQ(t.read(), *token) << "no line ending";
  EXPECT_EQ(t.mode() & 0777, 0600u);
  EXPECT_TRUE(log.contains("Created Kestrove app token file " + t.file.string()));
  EXPECT_EQ(app_auth::load_or_create_token(t.file), token);
}

TEST(app_token, keeps_valid_files_and_replaces_the_rest) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"line feed", valid + "\n", true},
      {"trailing blanks to 256 bytes", valid + std::string(192, ' ') + "zz", true},
      {"upper case", std::string(64, 'A'), false},
      {"63 characters", valid.substr(1), false},
      {"65 characters", valid + "a", false},
      {"leading space", " " + valid, false},
  };
  for (const auto& [name, content, kept] : cases) {
    token_dir_t t;
    t.write(content, 0644);
    test::log_capture_t log;
    auto token = app_auth::load_or_create_token(t.file);
    ASSERT_TRUE(token) << name;
    EXPECT_EQ(*token == valid, kept) << name;
    EXPECT_EQ(log.contains("is unusable; replacing it"), !kept) << name;
    EXPECT_EQ(t.mode() & 0777, 0600u) << name;
  }
}

TEST(app_token, a_symbolic_link_is_replaced_and_its_target_left_alone) {
  token_dir_t t;
  fs::create_directories(t.file.parent_path());
  const auto target = t.dir / "elsewhere";
  std::ofstream{target} << valid;
  fs::create_symlink(target, t.file);
  auto token = app_auth::load_or_create_token(t.file);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, valid);
  EXPECT_FALSE(fs::is_symlink(t.file));
  std::ifstream in{target};
  const std::string kept{std::istreambuf_iterator<char>{in}, {}};
  EXPECT_EQ(kept, valid);
}

TEST(app_token, a_folder_that_cannot_go_leaves_no_token) {
  token_dir_t t;
  fs::create_directories(t.file / "inside");
  test::log_capture_t log;
  EXPECT_FALSE(app_auth::load_or_create_token(t.file));
  EXPECT_TRUE(log.contains("Unable to remove app token file " + t.file.string() + ": "));
}

TEST(app_token, verify_needs_the_token_and_loopback) {
  EXPECT_FALSE(app_auth::authorize("127.0.0.1", "", ""));
  for (const char* remote : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(app_auth::authorize(remote, valid, valid)) << remote;
  }
  for (const char* remote : {"192.168.1.5", "::ffff:10.0.0.1", "localhost", ""}) {
    EXPECT_FALSE(app_auth::authorize(remote, valid, valid)) << remote;
  }
  EXPECT_FALSE(app_auth::authorize("127.0.0.1", std::string(64, 'A'), std::string(64, 'A')));
  EXPECT_FALSE(app_auth::authorize("127.0.0.1", std::string(63, 'a') + "b", valid));
  EXPECT_TRUE(app_auth::constant_time_equals("", ""));
  EXPECT_FALSE(app_auth::constant_time_equals("a", "ab"));
}

TEST(app_token, certificate_fingerprint) {
  EXPECT_EQ(app_auth::cert_sha256(""), "");
  EXPECT_EQ(app_auth::cert_sha256("not a certificate"), "");
  const auto pem_path = fs::temp_directory_path() / ("fp-" + std::to_string(::getpid()) + ".pem");
  const auto der_path = pem_path.string() + ".der";
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=t -days 1 -keyout /dev/null -out " +
      pem_path.string() + " 2>/dev/null && openssl x509 -in " + pem_path.string() +
      " -noout -fingerprint -sha256 > " + der_path;
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ifstream pem_in{pem_path};
  const std::string pem{std::istreambuf_iterator<char>{pem_in}, {}};
  std::ifstream fp_in{der_path};
  std::string line;
  std::getline(fp_in, line);
  std::string expected;
  for (char c : line.substr(line.find('=') + 1)) {
    if (c != ':') {
      expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  EXPECT_EQ(app_auth::cert_sha256(pem), expected);
  fs::remove(pem_path);
  fs::remove(der_path);
}

} // namespace
