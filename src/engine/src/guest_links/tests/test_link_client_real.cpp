// The supervision and the one-shot runs with the real link client against the suite's link
// server: an enrolment that wakes the supervisor into a connected child, presence lines that
// reach the server as Meta once each, a rejected host parked until a wake-up, and a device
// signature that the openssl tool accepts; and each exit status of the real program read into
// the supervision's decision.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>

#include <nlohmann/json.hpp>

#include <child_process.h>
#include <eventually.h>
#include <link_server.h>

#include "guest/link_addresses.h"
#include "guest_links/detail/link_oneshot.h"
#include "guest_links/child_process.h"
#include "guest_links/detail/link_supervisor.h"
#include "link_client_fixture.h"
#include "link_proto/exit_status.h"
#include "testing/log_capture.h"

namespace {

using namespace std::chrono_literals;
using link_client::state_e;
using nlohmann::json;
using tf::testsupport::eventually;

const std::string code = "ABCDE-FGHJK";
// 32 bytes of base64url, as the app's device sends a nonce.
const std::string nonce = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8";

std::string presence(const std::string& address) {
  return R"({"endpoints":[{"address":")" + address +
         R"(","http_port":47989,"https_port":47984,"kind":"lan"}],"server_cert_sha256":")" +
         std::string(64, 'a') + R"(","type":"presence"})";
}

std::string base64url_decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) {
      break;
    }
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

// One "export const NAME = '<text>';" line of the web app's key file.
std::string web_label(const std::string& name) {
  const std::string text = link_test::read_file(TF_WEB_KEYS_FILE);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, std::regex{"export const " + name + " = '([^']*)';"}))
      << name;
  return m[1].str();
}

// The link server for the case, its CA trusted by the children through the environment they
// inherit from this process, and the link options pointing at it.
class real_link_client_t : public ::testing::Test {
protected:
  void start_server(json script) {
    server_.set_script(std::move(script));
    ASSERT_TRUE(server_.start()) << server_.output();
    const char* old = std::getenv("SSL_CERT_FILE");
    old_ca_ = old ? std::optional<std::string>{old} : std::nullopt;
    ::setenv("SSL_CERT_FILE", server_.ca_file().c_str(), 1);
    options_ =
        std::make_unique<link_test::link_options_t>(server_.server_url(), key_file().string());
  }
  ~real_link_client_t() override {
    if (supervisor_) {
      supervisor_->stop();
    }
    if (old_ca_) {
      ::setenv("SSL_CERT_FILE", old_ca_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  std::filesystem::path key_file() const { return home_.path() / "link" / "host.key"; }

  link_client::detail::supervisor_t& supervisor() {
    if (!supervisor_) {
      supervisor_ = std::make_unique<link_client::detail::supervisor_t>(
          link_client::detail::supervisor_setup_t{TF_LINK_CLIENT_PATH, clock_, [] { return 0.5; }});
    }
    return *supervisor_;
  }

  // The one-shot runs as the engine's: the real program, this case's supervisor.
  link_client::detail::oneshot_setup_t oneshot() {
    return {TF_LINK_CLIENT_PATH, [this] { return supervisor().status(); },
            [this] { supervisor().wake(); }, util::steady_wait_clock()};
  }

  test::log_capture_t log_;
  test::temp_dir_t home_;
  test::link_server_t server_;
  std::optional<std::string> old_ca_;
  std::unique_ptr<link_test::link_options_t> options_;
  std::shared_ptr<link_test::recording_clock_t> clock_ =
      std::make_shared<link_test::recording_clock_t>();
  std::unique_ptr<link_client::detail::supervisor_t> supervisor_;
};

TEST_F(real_link_client_t, AnEnrolmentWakesTheSupervisorIntoAConnectedChild) {
  start_server({{"enrollment_codes", {code}}});
  supervisor().set_presence(presence("10.0.0.7"));
  supervisor().start(1, (home_.path() / "engine.pem").string());
  ASSERT_TRUE(clock_->wait_for_waits(1));
  EXPECT_EQ(supervisor().status().state, state_e::not_enrolled);

  const auto enrolled = link_client::detail::enroll(oneshot(), code);
  ASSERT_TRUE(enrolled.ok) << enrolled.error << " " << enrolled.message << server_.output();
  EXPECT_EQ(enrolled.host, "desk-one");
  EXPECT_EQ(enrolled.label, "Desk one");
  EXPECT_EQ(enrolled.public_url, "https://desk-one.link.example");
  EXPECT_TRUE(log_.has(info.severity,
                       "Kestrove link: enrolled as desk-one (https://desk-one.link.example)"));

  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::online; }))
      << link_client::to_json(supervisor().status()).dump() << server_.output();
  const auto status = supervisor().status();
  EXPECT_EQ(status.host, "desk-one");
  EXPECT_EQ(status.label, "Desk one");
  EXPECT_EQ(status.public_url, "https://desk-one.link.example/");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: online at https://desk-one.link.example/"));

  // The line set before the start is the first Meta; the same line again sends nothing, so
  // the next Meta is the next line.
  ASSERT_TRUE(server_.wait_for_records("meta", 1)) << server_.output();
  EXPECT_EQ(json::parse(server_.metas().at(0)), json::parse(presence("10.0.0.7")));
  supervisor().set_presence(presence("10.0.0.7"));
  supervisor().set_presence(presence("10.0.0.8"));
  ASSERT_TRUE(server_.wait_for_records("meta", 2)) << server_.output();
  const auto metas = server_.metas();
  ASSERT_EQ(metas.size(), 2u);
  EXPECT_EQ(json::parse(metas[1]), json::parse(presence("10.0.0.8")));
  // No back-off wait: the enrolment's wake-up ended the only one.
  EXPECT_EQ(clock_->waits().size(), 1u);
}

TEST_F(real_link_client_t, ARejectedHostIsParkedWithTheReasonUntilAWakeUp) {
  // The first tunnel request is the enrolment's; every later one is refused.
  start_server(
      {{"enrollment_codes", {code}},
       {"attempts",
        {json::object(),
         {{"verdict",
           {{"type", "rejected"}, {"reason", "bad_signature"}, {"message", "forged"}}}}}}});
  ASSERT_TRUE(link_client::detail::enroll(oneshot(), code).ok) << server_.output();
  supervisor().start(1, (home_.path() / "engine.pem").string());
  ASSERT_TRUE(clock_->wait_for_waits(1)) << server_.output();
  EXPECT_EQ(clock_->waits()[0], 24h);
  auto status = supervisor().status();
  EXPECT_EQ(status.state, state_e::rejected);
  EXPECT_EQ(status.reason, "bad_signature");
  EXPECT_TRUE(log_.has(info.severity, "Kestrove link: rejected (bad_signature)"));
  EXPECT_EQ(server_.hellos().size(), 2u);

  supervisor().wake();
  ASSERT_TRUE(clock_->wait_for_waits(2)) << server_.output();
  EXPECT_EQ(clock_->waits()[1], 24h);
  EXPECT_EQ(server_.hellos().size(), 3u);
  EXPECT_EQ(supervisor().status().reason, "bad_signature");
}

TEST_F(real_link_client_t, TheDeviceSignatureVerifiesOverTheDeviceComputerTranscript) {
  start_server({{"enrollment_codes", {code}}});
  ASSERT_TRUE(link_client::detail::enroll(oneshot(), code).ok) << server_.output();
  supervisor().start(1, (home_.path() / "engine.pem").string());
  ASSERT_TRUE(eventually([&] { return supervisor().status().state == state_e::online; }))
      << server_.output();

  const std::string device_key = "p256:AbC_-";
  const auto r = link_client::detail::attest_device(oneshot(), device_key, nonce, "");
  ASSERT_TRUE(r.ok) << r.error << " " << r.message;
  EXPECT_EQ(r.computer, "desk-one");
  EXPECT_TRUE(std::regex_match(r.signature, std::regex{"[A-Za-z0-9_-]{86}"})) << r.signature;
  EXPECT_TRUE(log_.has(info.severity,
                       "Kestrove link: this computer (desk-one) vouched for the app's device"));

  // The transcript from the web app's labels, the authority the engine is enrolled with.
  const auto authority = link_client::server_authority(server_.server_url());
  ASSERT_TRUE(authority);
  const std::string zero(1, '\0');
  const std::string transcript =
      web_label("CLOUD_CONTEXT") + zero + web_label("DEVICE_COMPUTER_PURPOSE") + zero +
      base64url_decode(nonce) + zero + "desk-one" + zero + device_key + zero + *authority + zero;
  // The host's public key, as the link client prints it, in an Ed25519 SubjectPublicKeyInfo.
  const std::string pubkey = test::shell_output(std::string{TF_LINK_CLIENT_PATH} +
                                                " pubkey --key-file '" + key_file().string() + "'");
  ASSERT_GE(pubkey.size(), 43u) << pubkey;
  const std::string spki = std::string{"\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12} +
                           base64url_decode(pubkey.substr(0, 43));
  ASSERT_EQ(spki.size(), 44u);
  const auto folder = home_.path();
  link_test::write_file(folder / "public.der", spki);
  link_test::write_file(folder / "transcript.bin", transcript);
  link_test::write_file(folder / "signature.bin", base64url_decode(r.signature));
  const std::string verify = "openssl pkeyutl -verify -pubin -keyform DER -inkey '" +
                             (folder / "public.der").string() + "' -rawin -in '" +
                             (folder / "transcript.bin").string() + "' -sigfile '" +
                             (folder / "signature.bin").string() + "' 2>&1";
  EXPECT_NE(test::shell_output(verify).find("Signature Verified Successfully"), std::string::npos)
      << test::shell_output(verify);

  // Another computer's transcript does not verify with it.
  link_test::write_file(folder / "transcript.bin",
                        web_label("CLOUD_CONTEXT") + zero + web_label("DEVICE_COMPUTER_PURPOSE") +
                            zero + base64url_decode(nonce) + zero + "desk-two" + zero + device_key +
                            zero + *authority + zero);
  EXPECT_EQ(test::shell_output(verify).find("Signature Verified Successfully"), std::string::npos);
}

// The real program run into each of its exit statuses, and what the supervision does with
// each: the two programs agree through the statuses' names alone.
TEST(real_link_client_exit, EachExitStatusLeadsToItsSupervisionDecision) {
  using link_client::detail::exit_decision_e;
  using link_proto::exit_status_e;
  test::temp_dir_t home;
  const auto key = home.path() / "host.key";
  const auto missing_key = home.path() / "none.key";
  // Nothing listens on a port of a free range: the link server is unreachable there.
  const int port = test::free_base_port();
  const std::string nobody = "wss://127.0.0.1:" + std::to_string(port);
  struct case_t {
    const char* what;
    std::vector<std::string> args;
    std::string input; // standard input, closed after it
    bool kill;         // ended by SIGKILL while it waits for its input
    exit_status_e status;
    exit_decision_e decision;
  };
  const std::vector<std::string> run_args = {"--engine-port", "47991", "--engine-cert",
                                             (home.path() / "engine.pem").string()};
  auto run_with = [&](std::string server, const std::filesystem::path& key_file) {
    std::vector<std::string> args = {"run", "--server", std::move(server), "--key-file",
                                     key_file.string()};
    args.insert(args.end(), run_args.begin(), run_args.end());
    return args;
  };
  // In order: the enrolment that finds no server makes the key the later cases read.
  const std::vector<case_t> cases = {
      {"enroll, no server", {"enroll", "--server", nobody, "--key-file", key.string()},
       "ABCDE-FGHJK\n", false, exit_status_e::unreachable, exit_decision_e::restarted},
      {"pubkey", {"pubkey", "--key-file", key.string()}, "", false, exit_status_e::ok,
       exit_decision_e::restarted},
      {"run, bad server URL", run_with("ftp://link.example", key), "", false,
       exit_status_e::configuration, exit_decision_e::parked},
      {"run, unreadable key", run_with(nobody, home.path()), "", false,
       exit_status_e::configuration, exit_decision_e::parked},
      {"no command", {}, "", false, exit_status_e::configuration, exit_decision_e::parked},
      {"run, not enrolled", run_with(nobody, missing_key), "", false, exit_status_e::refused,
       exit_decision_e::rejected},
      {"enroll, not a code", {"enroll", "--server", nobody, "--key-file", key.string()}, "no\n",
       false, exit_status_e::refused, exit_decision_e::rejected},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    auto child = links::child_process_t::start(TF_LINK_CLIENT_PATH, c.args,
                                               {.in = true, .out = false, .err = false}, ec);
    ASSERT_TRUE(child) << c.what << ": " << ec.message();
    child->write(c.input);
    child->close_stdin();
    const links::exit_t exit = child->wait();
    EXPECT_FALSE(exit.signalled) << c.what;
    EXPECT_EQ(exit.code, link_proto::exit_code(c.status)) << c.what;
    EXPECT_EQ(link_client::detail::decide_exit(exit.code, exit.signalled), c.decision) << c.what;
  }

  // Ended by a signal while it waits for its code: restarted like a crash, whatever the
  // signal's number reads as.
  std::error_code ec;
  auto child = links::child_process_t::start(
      TF_LINK_CLIENT_PATH, {"enroll", "--server", nobody, "--key-file", key.string()},
      {.in = true, .out = false, .err = false}, ec);
  ASSERT_TRUE(child) << ec.message();
  child->kill();
  const links::exit_t killed = child->wait();
  EXPECT_TRUE(killed.signalled);
  EXPECT_EQ(link_client::detail::decide_exit(killed.code, killed.signalled),
            exit_decision_e::restarted);
  for (const int code : {link_proto::exit_code(exit_status_e::refused),
                         link_proto::exit_code(exit_status_e::configuration)}) {
    EXPECT_EQ(link_client::detail::decide_exit(code, true), exit_decision_e::restarted) << code;
  }
  test::release_base_port(port);
}

} // namespace
