// The identity command and the identity folder a stream run loads, checked with openssl; and
// what a stream run says of a host that answers it with a refusal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include "child_process.h"
#include "clip_host.h"
#include "engine_host.h"
#include "player_process.h"
#include "x_session.h"

namespace fs = std::filesystem;
using kp_test::run_player;
using kp_test::write_file;

namespace {

std::string identity_line(const fs::path& dir, const std::string& id, bool created) {
  return "{\"cert\":\"" + (dir / "client.pem").string() + "\",\"created\":" + (created ? "true" : "false") +
         ",\"event\":\"identity\",\"uniqueid\":\"" + id + "\"}\n";
}

std::string identity_error_line(const std::string& message) {
  return "{\"code\":\"identity\",\"event\":\"error\",\"exit_code\":3,\"message\":\"" + message + "\"}\n";
}

std::string sh(const std::string& command) { return test::shell_output(command + " 2>&1"); }

} // namespace

TEST(PlayerIdentity, NewFolderGetsKeyCertificateAndIdOnce) {
  test::temp_dir_t tmp;
  const fs::path dir = tmp.path() / "a" / "b" / "id";
  const auto first = run_player({{"identity", "--identity-dir", dir.string()}});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  const std::string id = test::read_text(dir / "uniqueid.txt");
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}\n"))) << id;
  EXPECT_EQ(first.out, identity_line(dir, id.substr(0, 16), true));

  struct stat st {};
  ASSERT_EQ(::stat((dir / "client.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(test::read_text(dir / "client.key").starts_with("-----BEGIN PRIVATE KEY-----\n"));
  const std::string key = sh("openssl pkey -in " + (dir / "client.key").string() + " -noout -text");
  EXPECT_TRUE(test::contains(key, "Private-Key: (2048 bit, 2 primes)")) << key;
  EXPECT_TRUE(test::contains(key, "publicExponent: 65537")) << key;

  const std::string pem = (dir / "client.pem").string();
  const std::string text = sh("openssl x509 -in " + pem + " -noout -text");
  EXPECT_TRUE(test::contains(text, "Version: 3 (0x2)")) << text;
  EXPECT_TRUE(test::contains(text, "Serial Number: 0 (0x0)")) << text;
  EXPECT_TRUE(test::contains(text, "Signature Algorithm: sha256WithRSAEncryption")) << text;
  EXPECT_TRUE(test::contains(text, "Public-Key: (2048 bit)")) << text;
  EXPECT_FALSE(test::contains(text, "X509v3 extensions")) << text;
  EXPECT_EQ(sh("openssl x509 -in " + pem + " -noout -subject -nameopt RFC2253"),
            sh("openssl x509 -in " + pem + " -noout -issuer -nameopt RFC2253").replace(0, 6, "subject"));
  EXPECT_EQ(sh("openssl verify -CAfile " + pem + " " + pem), pem + ": OK\n");
  const std::string dates = sh("date -d \"$(openssl x509 -in " + pem +
                               " -noout -startdate | cut -d= -f2)\" +%s; date -d \"$(openssl x509 -in " + pem +
                               " -noout -enddate | cut -d= -f2)\" +%s");
  const auto nl = dates.find('\n');
  EXPECT_EQ(std::stoll(dates.substr(nl + 1)) - std::stoll(dates.substr(0, nl)), 630720000LL) << dates;
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().filename().string().starts_with("client.tmp"));

  const std::string before = test::read_text(dir / "client.pem");
  const auto second = run_player({{"identity", "--identity-dir", dir.string()}});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.out, identity_line(dir, id.substr(0, 16), false));
  EXPECT_EQ(test::read_text(dir / "client.pem"), before);
}

TEST(PlayerIdentity, IdFileRulesAndPkcs1Key) {
  test::temp_dir_t tmp;
  const fs::path dir = tmp.path();
  sh("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Someone -days 2 -keyout " + (dir / "k8").string() +
     " -out " + (dir / "client.pem").string() + " && openssl rsa -in " + (dir / "k8").string() +
     " -traditional -out " + (dir / "client.key").string());
  ASSERT_TRUE(test::read_text(dir / "client.key").starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  write_file(dir / "uniqueid.txt", "  \n Den-Id \n\n");
  auto r = run_player({{"identity", "--identity-dir", dir.string()}});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, identity_line(dir, "Den-Id", false));
  write_file(dir / "uniqueid.txt", " \t\n");
  r = run_player({{"identity", "--identity-dir", dir.string()}});
  const std::string id = test::read_text(dir / "uniqueid.txt");
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}\n"))) << id;
  EXPECT_EQ(r.out, identity_line(dir, id.substr(0, 16), false));
}

TEST(PlayerIdentity, HalfOrUnreadableFoldersFailWithExitThree) {
  test::temp_dir_t tmp;
  const fs::path good = tmp.path() / "good";
  ASSERT_EQ(run_player({{"identity", "--identity-dir", good.string()}}).code, 0);
  const std::string cert = test::read_text(good / "client.pem"), key = test::read_text(good / "client.key");
  const std::string ec_key = sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256");

  const auto make = [&](const std::string& name, std::optional<std::string> pem, std::optional<std::string> k) {
    const fs::path d = tmp.path() / name;
    fs::create_directories(d);
    if (pem) write_file(d / "client.pem", *pem);
    if (k) write_file(d / "client.key", *k);
    return d;
  };
  const fs::path only_cert = make("only-cert", cert, std::nullopt);
  const fs::path ec = make("ec", cert, ec_key);
  const fs::path garbage_cert = make("garbage", "not a certificate\n", key);
  const fs::path key_as_cert = make("key-as-cert", key, key);
  const fs::path dir_cert = make("dir-cert", std::nullopt, key);
  fs::create_directory(dir_cert / "client.pem");
  const fs::path file_parent = tmp.path() / "file";
  write_file(file_parent, "x");

  const std::string unreadable = " is unreadable (client.pem must be a PEM X.509 certificate, client.key a PEM private key)";
  const struct {
    fs::path dir;
    std::string message;
  } cases[] = {
      {only_cert, "Identity in " + only_cert.string() + " is incomplete (need both client.pem and client.key)"},
      {ec, "Identity in " + ec.string() + unreadable},
      {garbage_cert, "Identity in " + garbage_cert.string() + unreadable},
      {key_as_cert, "Identity in " + key_as_cert.string() + unreadable},
      {dir_cert, "Unable to read " + (dir_cert / "client.pem").string() + ": Is a directory"},
      {file_parent / "id", "Unable to create identity directory " + (file_parent / "id").string()},
  };
  for (const auto& c : cases) {
    const auto r = run_player({{"identity", "--identity-dir", c.dir.string()}});
    EXPECT_EQ(r.code, 3) << c.message;
    EXPECT_EQ(r.out, identity_error_line(c.message));
    EXPECT_EQ(r.err, "");
  }
  // The half folder is left as it was.
  EXPECT_FALSE(fs::exists(only_cert / "client.key"));
  EXPECT_FALSE(fs::exists(only_cert / "uniqueid.txt"));
}

TEST(PlayerIdentity, StreamWithABadHostCertificateStopsBeforeAnyWindow) {
  test::temp_dir_t tmp;
  const fs::path id = tmp.path() / "id";
  ASSERT_EQ(run_player({{"identity", "--identity-dir", id.string()}}).code, 0);
  const std::string cert = test::read_text(id / "client.pem");
  const std::string key = test::read_text(id / "client.key");
  // Lines of 76 characters are not the strict textual encoding.
  const std::string long_lines =
      "-----BEGIN CERTIFICATE-----\n" +
      sh("openssl x509 -in " + (id / "client.pem").string() + " -outform der | base64 -w 76") +
      "-----END CERTIFICATE-----\n";
  const struct {
    std::string name;
    std::optional<std::string> text;
  } cases[] = {
      {"missing.pem", std::nullopt},
      {"key.pem", key},
      {"other.pem", "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"},
      {"garbage.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
      {"long.pem", long_lines},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / c.name;
    if (c.text) write_file(path, *c.text);
    // No X server: a window attempt would say so on standard error.
    const auto r = run_player({{"stream", "--host", "h", "--identity-dir", id.string(), "--server-cert", path.string()},
                               {},
                               {"DISPLAY"}});
    EXPECT_EQ(r.code, 3) << c.name;
    EXPECT_EQ(r.out, identity_error_line("Unable to read the host certificate (PEM) from " + path.string()));
    EXPECT_EQ(r.err, "") << c.name;
  }
  // A run that makes the folder says so first.
  const fs::path fresh = tmp.path() / "fresh";
  const auto r = run_player({{"stream", "--host", "h", "--identity-dir", fresh.string(), "--server-cert", "nope.pem"}, {}, {"DISPLAY"}});
  EXPECT_EQ(r.code, 3);
  const auto nl = r.out.find('\n');
  EXPECT_TRUE(r.out.substr(0, nl).find("\"created\":true,\"event\":\"identity\"") != std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(nl + 1), identity_error_line("Unable to read the host certificate (PEM) from nope.pem"));
}

// An id with a space in its file, as a user may write one: the host is asked with it and answers
// (it refuses this identity it never paired), and the player says so, never that the host is
// out of reach.
TEST(PlayerIdentity, AnIdWithASpaceReachesTheHost) {
  test::temp_dir_t tmp;
  const fs::path id = tmp.path() / "id";
  ASSERT_EQ(run_player({{"identity", "--identity-dir", id.string()}}).code, 0);
  write_file(id / "uniqueid.txt", "Den laptop\n");
  test::engine_host_t engine(TF_ENGINE_PATH);
  ASSERT_TRUE(engine.start()) << engine.output();
  write_file(tmp.path() / "host.pem", engine.server_cert_pem());
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  const auto r = run_player({{"stream", "--host", "127.0.0.1", "--https-port", std::to_string(engine.https_port()),
                              "--http-port", std::to_string(engine.http_port()), "--identity-dir", id.string(),
                              "--server-cert", (tmp.path() / "host.pem").string()},
                             kp_test::user_env(x.display())},
                            std::chrono::seconds{60});
  EXPECT_EQ(r.code, 5) << r.out << r.err << engine.output();
  EXPECT_NE(r.out.find("\"code\":\"not_paired\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Unable to reach"), std::string::npos) << r.out;
}

// A host that answers the server information with an HTTP status other than 200 (a proxy in
// front of it, say, or a host too busy) was reached: the player reports its refusal, never that
// the host is out of reach.
TEST(PlayerIdentity, AHostThatAnswersWithAnHttpErrorIsNotOutOfReach) {
  test::temp_dir_t tmp;
  const fs::path id = tmp.path() / "id";
  ASSERT_EQ(run_player({{"identity", "--identity-dir", id.string()}}).code, 0);
  const clip_host::Identity host_id = clip_host::make_identity(tmp.path(), "refusing-host");
  const clip_host::Identity player_id{test::read_text(id / "client.pem"), test::read_text(id / "client.key")};
  clip_host::Host host(host_id, player_id, [](const clip_host::Request&) { return clip_host::Answer{503, "busy"}; });
  write_file(tmp.path() / "host.pem", host_id.cert_pem);
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  const auto r = run_player({{"stream", "--host", "127.0.0.1", "--https-port", std::to_string(host.port()),
                              "--http-port", std::to_string(test::free_base_port()), "--identity-dir", id.string(),
                              "--server-cert", (tmp.path() / "host.pem").string()},
                             kp_test::user_env(x.display())},
                            std::chrono::seconds{60});
  EXPECT_EQ(r.code, 4) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with(R"({"code":"host_unreachable","event":"error","exit_code":4,"message":"Host 127.0.0.1 )"
                              R"(returned an error: serverinfo request failed with HTTP status 503"})"
                              "\n"))
      << r.out;
  ASSERT_EQ(host.requests().size(), 1u);
  EXPECT_EQ(host.requests()[0].path, "/serverinfo");
  EXPECT_TRUE(host.requests()[0].client_verified);
}
