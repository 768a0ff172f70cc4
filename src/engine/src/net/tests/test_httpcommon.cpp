// Host certificate and key files, the credentials file, the URL helpers and downloads over a
// real local HTTP server with libcurl.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <curl/curl.h>
#include <filesystem>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "config/config.h"
#include "net/httpcommon.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "core/tests/test_crypto_tools.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view salt_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!%&()=-";

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return 0;
  }
  return st.st_mode & 0777;
}

// Log records seen while it lives; has() matches a severity and a message prefix.
struct records_t : test::log_capture_t {
  bool has(int severity, std::string_view prefix) const { return has_prefix(severity, prefix); }
};

// Points the host identity at a scratch folder, under a umask that hides nothing, so that
// every mode seen is the one the code chose.
class HttpIdentity : public ::testing::Test {
protected:
  void SetUp() override {
    saved_umask_ = ::umask(0);
    saved_nvhttp_ = config::nvhttp;
    saved_brindlow_ = config::brindlow;
    config::nvhttp.pkey = dir_ / "credentials/cakey.pem";
    config::nvhttp.cert = dir_ / "credentials/cacert.pem";
    config::brindlow.credentials_file = dir_ / "brindlow_state.json";
    config::brindlow.flags.reset();
  }
  void TearDown() override {
    ::umask(saved_umask_);
    config::nvhttp = saved_nvhttp_;
    config::brindlow = saved_brindlow_;
  }

  // The openssl tool's view of whether the key belongs to the certificate.
  static bool pair_matches(const std::string& key, const std::string& cert) {
    const auto a = test::run("openssl x509 -in " + cert + " -noout -pubkey");
    const auto b = test::run("openssl pkey -in " + key + " -pubout");
    return a.status == 0 && b.status == 0 && a.out == b.out;
  }

  test::scratch_dir_t dir_;
  mode_t saved_umask_ = 0;
  config::nvhttp_t saved_nvhttp_;
  config::brindlow_t saved_brindlow_;
};

TEST_F(HttpIdentity, FirstStartCreatesTheHostIdentity) {
  records_t records;
  ASSERT_EQ(http::init(), 0);
  const auto key = config::nvhttp.pkey;
  const auto cert = config::nvhttp.cert;
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(cert), 0644u);
  EXPECT_TRUE(pair_matches(key, cert));
  EXPECT_EQ(test::run("openssl x509 -in " + cert + " -noout -subject").out,
            "subject=CN = Tallowfen Host\n");
  EXPECT_TRUE(records.has(info.severity, "Open the Web UI to set your new username and password "
                                         "and getting started"));
  EXPECT_EQ(http::origin_web_ui_allowed, net::lan);

  // A later start reuses both files as they are.
  const auto key_pem = test::read_bytes(key);
  const auto cert_pem = test::read_bytes(cert);
  ASSERT_EQ(http::init(), 0);
  EXPECT_EQ(test::read_bytes(key), key_pem);
  EXPECT_EQ(test::read_bytes(cert), cert_pem);
}

TEST_F(HttpIdentity, HalfAPairIsReplacedAndTheKeyNarrowed) {
  // A stale, world-readable key without its certificate.
  fs::create_directories(fs::path{config::nvhttp.pkey}.parent_path());
  test::write_bytes(config::nvhttp.pkey, "stale key");
  fs::permissions(config::nvhttp.pkey, fs::perms::all);
  ASSERT_EQ(http::init(), 0);
  EXPECT_EQ(mode_of(config::nvhttp.pkey), 0600u);
  EXPECT_NE(test::read_bytes(config::nvhttp.pkey), "stale key");
  EXPECT_TRUE(pair_matches(config::nvhttp.pkey, config::nvhttp.cert));
}

TEST_F(HttpIdentity, UnwritableFolderFailsTheStart) {
  records_t records;
  test::write_bytes(dir_ / "credentials", "a file where the folder should be");
  EXPECT_EQ(http::init(), -1);
  EXPECT_TRUE(records.has(error.severity, "Couldn't create directory ["));
}

TEST_F(HttpIdentity, FreshStateUsesTheTemporaryFolder) {
  const auto configured_key = config::nvhttp.pkey;
  const auto configured_cert = config::nvhttp.cert;
  const char* saved_tmp = std::getenv("TMPDIR");
  const std::string saved = saved_tmp ? saved_tmp : "";
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  config::brindlow.flags.set(config::flag::fresh_state);

  const int result = http::init();
  if (saved_tmp) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_EQ(result, 0);
  // 8-4-4-4-12 upper-case hexadecimal digits.
  ASSERT_EQ(http::unique_id.size(), 36u);
  for (std::size_t i = 0; i < http::unique_id.size(); ++i) {
    const char c = http::unique_id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(c, '-') << http::unique_id;
    } else {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << http::unique_id;
    }
  }
  EXPECT_EQ(config::nvhttp.cert, (dir_.path() / "Brindlow" / ("cert-" + http::unique_id)).string());
  EXPECT_EQ(config::nvhttp.pkey, (dir_.path() / "Brindlow" / ("pkey-" + http::unique_id)).string());
  EXPECT_EQ(mode_of(config::nvhttp.pkey), 0600u);
  EXPECT_TRUE(pair_matches(config::nvhttp.pkey, config::nvhttp.cert));
  EXPECT_FALSE(fs::exists(configured_key));
  EXPECT_FALSE(fs::exists(configured_cert));
}

// The stored hash, computed with the openssl tool: SHA-256 of password then salt, digest
// bytes from the last to the first, upper case.
std::string expected_hash(const test::scratch_dir_t& dir, const std::string& password,
                          const std::string& salt) {
  test::write_bytes(dir / "hash-input", password + salt);
  const auto hex = test::run("openssl dgst -sha256 -r " + (dir / "hash-input")).out.substr(0, 64);
  std::string reversed;
  for (std::size_t i = 64; i >= 2; i -= 2) {
    for (char c : hex.substr(i - 2, 2)) {
      reversed.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return reversed;
}

TEST_F(HttpIdentity, SavedCredentialsKeepTheStateFileAndAreOwnerOnly) {
  const auto file = config::brindlow.credentials_file;
  test::write_bytes(
      file,
      R"({"root": {"uniqueid": "ABC", "named_devices": []}, "username": "old", "extra": "kept"})");
  fs::permissions(file, fs::perms::all);
  config::brindlow.username = "before";

  ASSERT_EQ(http::save_user_creds(file, "alice", "s3cret pass"), 0);
  EXPECT_EQ(mode_of(file), 0600u);
  // The in-memory credentials wait for a reload.
  EXPECT_EQ(config::brindlow.username, "before");

  const auto tree = nlohmann::ordered_json::parse(test::read_bytes(file));
  std::vector<std::string> keys;
  for (const auto& [key, value] : tree.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "username", "extra", "salt", "password"}));
  EXPECT_EQ(tree["root"]["uniqueid"], "ABC");
  EXPECT_EQ(tree["extra"], "kept");
  EXPECT_EQ(tree["username"], "alice");
  const auto salt = tree["salt"].get<std::string>();
  EXPECT_EQ(salt.size(), 16u);
  EXPECT_EQ(salt.find_first_not_of(salt_alphabet), std::string::npos);
  EXPECT_EQ(tree["password"], expected_hash(dir_, "s3cret pass", salt));

  ASSERT_TRUE(http::user_creds_exist(file));
  ASSERT_EQ(http::reload_user_creds(file), 0);
  EXPECT_EQ(config::brindlow.username, "alice");
  EXPECT_EQ(config::brindlow.salt, salt);
  EXPECT_EQ(config::brindlow.password, tree["password"]);

  // A second save draws a new salt.
  ASSERT_EQ(http::save_user_creds(file, "alice", "s3cret pass"), 0);
  EXPECT_NE(nlohmann::json::parse(test::read_bytes(file))["salt"], salt);

  // A new file is created owner-only too.
  const auto fresh = dir_ / "new_creds.json";
  ASSERT_EQ(http::save_user_creds(fresh, "bob", "pw"), 0);
  EXPECT_EQ(mode_of(fresh), 0600u);
}

TEST_F(HttpIdentity, UnreadableCredentialsAreNeverOverwritten) {
  records_t records;
  for (const char* content : {"{not json", "[1, 2, 3]"}) {
    SCOPED_TRACE(content);
    const auto file = dir_ / "bad.json";
    test::write_bytes(file, content);
    EXPECT_EQ(http::save_user_creds(file, "alice", "pw"), -1);
    EXPECT_EQ(test::read_bytes(file), content);
  }
  EXPECT_TRUE(records.has(error.severity, "Couldn't read user credentials: "));
}

TEST_F(HttpIdentity, CredentialChecks) {
  records_t records;
  EXPECT_FALSE(http::user_creds_exist(dir_ / "missing.json"));
  EXPECT_TRUE(records.lines.empty());

  const auto no_salt = dir_ / "no_salt.json";
  test::write_bytes(no_salt, R"({"username": "a", "password": "B"})");
  EXPECT_FALSE(http::user_creds_exist(no_salt));
  EXPECT_EQ(http::reload_user_creds(no_salt), -1);
  EXPECT_TRUE(records.has(error.severity, "loading user credentials: "));

  const auto broken = dir_ / "broken.json";
  test::write_bytes(broken, "{");
  EXPECT_FALSE(http::user_creds_exist(broken));
  EXPECT_TRUE(records.has(error.severity, "validating user credentials: "));

  const auto wrong_type = dir_ / "wrong_type.json";
  test::write_bytes(wrong_type, R"({"username": 5, "password": "B", "salt": "C"})");
  EXPECT_EQ(http::reload_user_creds(wrong_type), -1);

  // init loads existing credentials.
  ASSERT_EQ(http::save_user_creds(config::brindlow.credentials_file, "carol", "pw"), 0);
  ASSERT_EQ(http::init(), 0);
  EXPECT_EQ(config::brindlow.username, "carol");
}

TEST(HttpHelpers, SecretFields) {
  for (const char* name : {"rikey",
                           "RIKEYID",
                           "Salt",
                           "clientchallenge",
                           "serverchallengeresp",
                           "clientpairingsecret",
                           "clientcert",
                           "phrase",
                           "PIN",
                           "Authorization",
                           "proxy-authorization",
                           "Cookie",
                           "set-cookie",
                           "password",
                           "code",
                           "t",
                           "T",
                           "ticket",
                           "token",
                           "webrtc_turn_secret",
                           "X-Tallowfen-App-Token",
                           "new_password"}) {
    EXPECT_TRUE(http::is_secret_field(name)) << name;
  }
  for (const char* name : {"uniqueid", "appid", "", "tokens", "secretive", "mode"}) {
    EXPECT_FALSE(http::is_secret_field(name)) << name;
  }
}

TEST(HttpHelpers, UrlEscapeAndHost) {
  EXPECT_EQ(http::url_escape("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(http::url_escape("a b/c?d=e&f"), "a%20b%2Fc%3Fd%3De%26f");
  EXPECT_EQ(http::url_escape("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(http::url_escape(""), "");

  EXPECT_EQ(http::url_get_host("https://images.example.com/a/b.png?x=1"), "images.example.com");
  EXPECT_EQ(http::url_get_host("http://user:pw@host.example:8080/"), "host.example");
  EXPECT_EQ(http::url_get_host("http://[::1]:47990/"), "[::1]");
  EXPECT_EQ(http::url_get_host("images.example.com/a.png"), "");
  EXPECT_EQ(http::url_get_host("not a url"), "");
  EXPECT_EQ(http::url_get_host(""), "");
}

// A small HTTP/1.1 server on loopback that answers by path. "/silent" accepts and never
// answers.
class http_server_t {
public:
  http_server_t() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread{[this] { serve(); }};
  }
  ~http_server_t() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) {
      ::close(fd);
    }
    ::close(fd_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

private:
  void serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) != 1) {
        continue;
      }
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) {
        continue;
      }
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(client, buf, sizeof(buf), 0);
        if (n <= 0) {
          break;
        }
        request.append(buf, static_cast<std::size_t>(n));
      }
      const auto path = request.substr(4, request.find(' ', 4) - 4);
      std::string reply;
      if (path == "/ok") {
        reply = response("200 OK", "", "the cover image bytes");
      } else if (path == "/moved") {
        reply = response("302 Found", "Location: /ok\r\n", "redirect body");
      } else if (path == "/silent") {
        held_.push_back(client);
        continue;
      } else {
        reply = response("404 Not Found", "", "<html>error page</html>");
      }
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  static std::string response(const std::string& status, const std::string& headers,
                              const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}));
}

TEST(HttpDownload, SavesOnlyCompleteSuccessfulDownloads) {
  http_server_t server;
  test::scratch_dir_t dir;
  const auto file = dir / "covers/app.png";
  records_t records;

  // The parent folder is made as needed.
  ASSERT_TRUE(http::download_file(server.url("/ok"), file, CURL_SSLVERSION_TLSv1_2));
  EXPECT_EQ(test::read_bytes(file), "the cover image bytes");

  // An error status fails and leaves the earlier file as it was, with no scratch file left.
  EXPECT_FALSE(http::download_file(server.url("/missing"), file, CURL_SSLVERSION_TLSv1_2));
  EXPECT_EQ(test::read_bytes(file), "the cover image bytes");
  EXPECT_TRUE(
      records.has(error.severity, "Couldn't download [" + server.url("/missing") +
                                      ", code:" + std::to_string(CURLE_HTTP_RETURNED_ERROR) + "]"));
  EXPECT_EQ(files_in(dir.path() / "covers"), 1u);

  // A redirect is not followed: its own body is what was downloaded.
  const auto moved = dir / "moved.bin";
  ASSERT_TRUE(http::download_file(server.url("/moved"), moved, CURL_SSLVERSION_TLSv1_2));
  EXPECT_EQ(test::read_bytes(moved), "redirect body");

  // Nobody listening.
  const auto closed_url = "http://127.0.0.1:1/x";
  EXPECT_FALSE(http::download_file(closed_url, dir / "none.bin", CURL_SSLVERSION_TLSv1_2));
  EXPECT_FALSE(fs::exists(dir / "none.bin"));
}

TEST(HttpDownload, AServerThatNeverAnswersTimesOut) {
  http_server_t server;
  test::scratch_dir_t dir;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(http::download_file(server.url("/silent"), dir / "never.bin",
                                   CURL_SSLVERSION_TLSv1_2, std::chrono::seconds{2}));
  // Bounded by the time-out, with generous room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{60});
  EXPECT_FALSE(fs::exists(dir / "never.bin"));
  EXPECT_EQ(files_in(dir.path()), 0u);
}

#ifdef TF_ENGINE_PATH
// The engine's --creds command writes the credentials file of its configuration.
TEST(HttpCredsCommand, SavesCredentials) {
  test::scratch_dir_t home;
  const auto out = home / "engine.out";
  const auto cmd = "HOME=" + home.path().string() + " " + TF_ENGINE_PATH +
                   " --creds admin 'pass word' > " + out + " 2>&1";
  ASSERT_EQ(test::run(cmd).status, 0) << test::read_bytes(out);
  const auto file = home.path() / ".config/brindlow/brindlow_state.json";
  ASSERT_TRUE(fs::exists(file)) << test::read_bytes(out);
  EXPECT_EQ(mode_of(file.string()), 0600u);
  const auto tree = nlohmann::json::parse(test::read_bytes(file.string()));
  EXPECT_EQ(tree["username"], "admin");
  EXPECT_EQ(tree["password"], expected_hash(home, "pass word", tree["salt"]));
  EXPECT_NE(test::read_bytes(out).find("New credentials have been created"), std::string::npos);
}
#endif

} // namespace
