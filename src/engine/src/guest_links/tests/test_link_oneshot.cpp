// Enrolment and device attestation with scripted children: what is refused before a child
// starts, the command lines, the answer line and exit code, time-outs and the wake-up.

#include <gtest/gtest.h>

#include <child_process.h>

#include "guest_links/detail/link_oneshot.h"
#include "link_client_fixture.h"
#include "testing/log_capture.h"
#include "testing/manual_wait_clock.h"

namespace {

using link_client::state_e;
using link_client::status_t;

TEST(LinkOneshot, AttestTokensAreBase64UrlOfAtMost128Characters) {
  const std::string t128(128, 'a');
  const struct {
    std::string text;
    bool ok;
  } rows[] = {
      {"AbC_-09", true},   {t128, true},    {t128 + "==", true}, {t128 + "a", false},
      {"====", false},     {"", false},     {"=", false},        {"a=b", false},
      {"abc+", false},     {"ab/c", false}, {"a b", false},      {"p256:abc", false},
      {"\xc3\xa9", false}, {"x=", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(link_client::is_attest_token(row.text), row.ok) << row.text;
  }
}

TEST(LinkOneshot, DeviceKeysMayCarryALowerCaseKeyType) {
  const struct {
    std::string text;
    bool ok;
  } rows[] = {
      {"p256:AbC_-", true},
      {"AbC_-", true},
      {"ed25519:AbC_-", true},
      {"12345678:A", true},
      {"P256:AbC_-", false},
      {":AbC_-", false},
      {"123456789:AbC_-", false},
      {"p256:", false},
      {"p256:===", false},
      {"p-256:AbC", false},
      {"p256:a:b", false},
      {"p256:" + std::string(123, 'a'), true},
      {"p256:" + std::string(124, 'a'), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(link_client::is_device_key(row.text), row.ok) << row.text;
  }
}

TEST(LinkOneshot, TheEnrolmentAnswerIsBelievedOnlyWithExitCodeZero) {
  const struct {
    const char* what;
    std::string output;
    int code;
    bool ok;
    std::string host, error, message;
  } rows[] = {
      {"success", R"({"ok":true,"host":"h","label":"l","public_url":"u"})", 0, true, "h", "", ""},
      {"success, odd members", R"({"ok":true,"host":5})", 0, true, "", "", ""},
      {"ok but a failed child", R"({"ok":true,"host":"h"})", 1, false, "", "failed", ""},
      {"the child's error", R"({"ok":false,"error":"code_used","message":"Used."})", 1, false, "",
       "code_used", "Used."},
      {"no error code", R"({"ok":false,"error":"","message":"No."})", 1, false, "", "failed",
       "No."},
      {"ok not a boolean", R"({"ok":"true"})", 0, false, "", "unexpected_output",
       "The link client did not report a result (exit code 0)."},
      {"nothing", "", 0, false, "", "unexpected_output",
       "The link client did not report a result (exit code 0)."},
      {"not json", "Enrolled!", 2, false, "", "unexpected_output",
       "The link client did not report a result (exit code 2)."},
      {"an array", "[true]", 9, false, "", "unexpected_output",
       "The link client did not report a result (exit code 9)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = link_client::parse_enroll(row.output, row.code);
    EXPECT_EQ(r.ok, row.ok);
    EXPECT_EQ(r.host, row.host);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.message, row.message);
  }
  const auto full = link_client::parse_enroll(
      R"({"ok":true,"host":"h","label":"Desk","public_url":"https://h.example/"})", 0);
  EXPECT_EQ(full.label, "Desk");
  EXPECT_EQ(full.public_url, "https://h.example/");
}

TEST(LinkOneshot, TheAttestAnswerIsASignatureTokenWithExitCodeZero) {
  const struct {
    const char* what;
    std::string output;
    int code;
    bool ok;
  } rows[] = {
      {"signature", R"({"signature":"c2ln_-"})", 0, true},
      {"failed child", R"({"signature":"c2ln_-"})", 1, false},
      {"not a token", R"({"signature":"c2ln+"})", 0, false},
      {"too long", R"({"signature":")" + std::string(129, 'a') + "\"}", 0, false},
      {"not a text", R"({"signature":5})", 0, false},
      {"nothing", "", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = link_client::parse_attest(row.output, row.code);
    EXPECT_EQ(r.ok, row.ok);
    if (row.ok) {
      EXPECT_EQ(r.signature, "c2ln_-");
      EXPECT_EQ(r.error, "");
    } else {
      EXPECT_EQ(r.signature, "");
      EXPECT_EQ(r.error, "attest_failed");
      EXPECT_EQ(r.message, "The link client could not sign for this device (exit code " +
                               std::to_string(row.code) + ").");
    }
  }
}

// A case's folder with a key file, the link options, and a setup of the scripted program
// "tallowfen-link-client" there, whose wake-ups are counted.
class oneshot_t : public ::testing::Test {
protected:
  oneshot_t() : options_{"https://link.example", (dir_.path() / "host.key").string()} {
    link_test::write_file(dir_.path() / "host.key", "key\n");
    setup_.program = program();
    setup_.status = [this] { return status_; };
    setup_.wake = [this] { ++wakes_; };
    setup_.clock = util::steady_wait_clock();
    status_.state = state_e::online;
    status_.host = "desk-two";
  }

  std::filesystem::path folder() const { return dir_.path(); }
  std::filesystem::path program() const { return dir_.path() / "tallowfen-link-client"; }
  // Its arguments, one a line, and its input go to files; then the case's body.
  void script(const std::string& body) {
    link_test::write_script(program(), "cd '" + folder().string() +
                                           "'\nprintf '%s\\n' \"$@\" > args\ncat > input\n" + body);
  }
  bool started() const { return std::filesystem::exists(folder() / "args"); }
  std::string args() const { return link_test::read_file(folder() / "args"); }

  test::log_capture_t log_;
  test::temp_dir_t dir_;
  link_test::link_options_t options_;
  link_client::detail::oneshot_setup_t setup_;
  status_t status_;
  int wakes_ = 0;
};

TEST_F(oneshot_t, CodesThatAreNoEnrolmentCodeAreRefusedBeforeAnythingStarts) {
  script("echo '{\"ok\":true}'");
  for (const std::string& code :
       {std::string(65, 'A'), std::string{}, std::string{"ABCDE FGHJK"}, std::string{"ABCDE_FGHJK"},
        std::string{"ABCDE-FGHJK\n"}, std::string{"\xc3\x84" "BCDE"}}) {
    SCOPED_TRACE(code);
    const auto r = link_client::detail::enroll(setup_, code);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "invalid_code");
    EXPECT_EQ(r.message, "Enter the code exactly as shown, for example ABCDE-FGHJK.");
  }
  EXPECT_FALSE(started());
  // 64 characters are a code.
  EXPECT_TRUE(link_client::detail::enroll(setup_, std::string(64, 'a')).ok);
  EXPECT_TRUE(started());
}

TEST_F(oneshot_t, EnrolRunsTheEnrolCommandWithTheCodeOnItsInput) {
  script("echo '{\"ok\":false,\"error\":\"first\"}'\n"
         "echo '{\"ok\":true,\"host\":\"desk-two\",\"label\":\"Desk two\","
         "\"public_url\":\"https://desk-two.link.example/\"}'\n"
         "echo ''\nprintf '\\r\\n'\necho 'on the error stream' >&2");
  const auto r = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
  EXPECT_TRUE(r.ok) << r.error << " " << r.message;
  EXPECT_EQ(r.host, "desk-two");
  EXPECT_EQ(r.label, "Desk two");
  EXPECT_EQ(r.public_url, "https://desk-two.link.example/");
  EXPECT_EQ(args(), "enroll\n--server\nhttps://link.example\n--key-file\n" +
                        (folder() / "host.key").string() + "\n");
  EXPECT_EQ(link_test::read_file(folder() / "input"), "ABCDE-FGHJK\n");
  EXPECT_EQ(wakes_, 1);
  EXPECT_EQ(log_.count_exact(info.severity, "Kestrove link: enrolled as desk-two "
                                            "(https://desk-two.link.example/)"),
            1);
  EXPECT_FALSE(log_.contains("on the error stream"));
}

TEST_F(oneshot_t, AFailedEnrolmentWakesNothingAndLogsNothing) {
  const struct {
    const char* what;
    const char* body;
    const char* error;
    std::string message;
  } rows[] = {
      {"ok but exit 1", "echo '{\"ok\":true}'\nexit 1", "failed", ""},
      {"nothing and exit 0", "exit 0", "unexpected_output",
       "The link client did not report a result (exit code 0)."},
      {"the child's error",
       "echo '{\"ok\":false,\"error\":\"code_unknown\",\"message\":\"That "
       "code is unknown.\"}'\nexit 1",
       "code_unknown", "That code is unknown."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    script(row.body);
    const auto r = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.message, row.message);
    EXPECT_EQ(r.host, "");
  }
  EXPECT_EQ(wakes_, 0);
  EXPECT_EQ(log_.count("Kestrove link"), 0);
}

TEST_F(oneshot_t, EnrolNeedsALinkServerAndTheProgram) {
  script("echo '{\"ok\":true}'");
  {
    link_test::link_options_t none{"", (folder() / "host.key").string()};
    const auto r = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
    EXPECT_EQ(r.error, "not_configured");
    EXPECT_EQ(r.message, "Set the link server address first.");
  }
  EXPECT_FALSE(started());
  setup_.program = folder() / "nowhere";
  auto r = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
  EXPECT_EQ(r.error, "missing_client");
  EXPECT_EQ(r.message, "tallowfen-link-client is not installed next to the engine.");
  link_test::write_file(folder() / "nowhere", "not a program\n");
  r = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
  EXPECT_EQ(r.error, "start_failed");
  EXPECT_EQ(r.message, "Could not start the link client: Permission denied");
  EXPECT_EQ(wakes_, 0);
}

TEST_F(oneshot_t, AChildThatDoesNotAnswerInTimeIsKilled) {
  auto clock = std::make_shared<test::manual_wait_clock_t>();
  clock->flow();
  setup_.clock = clock;
  // The child keeps its output open and never answers; only the clock ends the wait.
  link_test::write_script(program(),
                          "echo $$ > '" + (folder() / "pid").string() + "'\nexec sleep 600");
  const auto enrolled = link_client::detail::enroll(setup_, "ABCDE-FGHJK");
  EXPECT_EQ(enrolled.error, "timeout");
  EXPECT_EQ(enrolled.message, "The link server did not answer in time.");
  const int pid = std::stoi(link_test::read_file(folder() / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);

  const auto attested = link_client::detail::attest_device(setup_, "p256:AbC_-", "bm9uY2U", "");
  EXPECT_EQ(attested.error, "timeout");
  EXPECT_EQ(attested.message, "The link client did not answer in time.");
  EXPECT_EQ(wakes_, 0);
  EXPECT_EQ(log_.count("attest-device failed"), 0);
}

TEST_F(oneshot_t, AttestRunsTheAttestCommandWithOneArgumentPerValue) {
  script("echo '{\"signature\":\"c2lnbmF0dXJl\"}'");
  const auto r =
      link_client::detail::attest_device(setup_, "p256:AbC_-", "bm9uY2U==", "LINK.Example:443");
  EXPECT_TRUE(r.ok) << r.error << " " << r.message;
  EXPECT_EQ(r.signature, "c2lnbmF0dXJl");
  EXPECT_EQ(r.computer, "desk-two");
  EXPECT_EQ(args(), "attest-device\n--key-file=" + (folder() / "host.key").string() +
                        "\n--computer=desk-two\n--device-key=p256:AbC_-\n--nonce=bm9uY2U==\n"
                        "--authority=link.example\n");
  // Its input is the null device.
  EXPECT_EQ(link_test::read_file(folder() / "input"), "");
  EXPECT_TRUE(log_.has(info.severity,
                       "Kestrove link: this computer (desk-two) vouched for the app's device"));
  EXPECT_EQ(wakes_, 0);
}

TEST_F(oneshot_t, AttestReportsAFailedSignatureWithTheExitCode) {
  script("echo 'no signature here'\nexit 2");
  const auto r = link_client::detail::attest_device(setup_, "AbC", "bm9uY2U", "");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "attest_failed");
  EXPECT_EQ(r.message, "The link client could not sign for this device (exit code 2).");
  EXPECT_EQ(r.computer, "");
  EXPECT_TRUE(log_.has(warning.severity, "Kestrove link: attest-device failed: The link client "
                                         "could not sign for this device (exit code 2)."));
}

TEST_F(oneshot_t, AttestChecksItsRequestAndTheLinkBeforeAnythingStarts) {
  script("echo '{\"signature\":\"c2ln\"}'");
  const std::string nonce = "bm9uY2U";
  const struct {
    const char* what;
    std::string device_key, nonce, authority, server;
    state_e state;
    std::string host;
    const char* error;
    std::string message;
  } rows[] = {
      {"bad key", "P256:AbC", nonce, "", "https://link.example", state_e::online, "desk-two",
       "invalid_request",
       "device_key and nonce must be base64url (device_key may start with a key type such as "
       "p256:), at most 128 characters."},
      {"bad nonce", "AbC", std::string(129, 'n'), "", "https://link.example", state_e::online,
       "desk-two", "invalid_request", ""},
      {"256 character authority", "AbC", nonce, std::string(256, 'a'), "https://link.example",
       state_e::online, "desk-two", "invalid_request", ""},
      {"no server", "AbC", nonce, "", "", state_e::online, "desk-two", "not_configured",
       "Set the link server address first."},
      {"server without authority", "AbC", nonce, "", "link.example", state_e::online, "desk-two",
       "not_configured", ""},
      {"255 character authority", "AbC", nonce, std::string(255, 'a'), "https://link.example",
       state_e::online, "desk-two", "wrong_authority",
       "This computer is enrolled with link.example."},
      {"another port", "AbC", nonce, "link.example:8443", "https://Link.Example:443/x",
       state_e::online, "desk-two", "wrong_authority",
       "This computer is enrolled with link.example."},
      {"disabled", "AbC", nonce, "", "https://link.example", state_e::disabled, "desk-two",
       "not_enrolled", "This computer is not enrolled with the link server."},
      {"not enrolled", "AbC", nonce, "", "https://link.example", state_e::not_enrolled, "",
       "not_enrolled", ""},
      {"rejected", "AbC", nonce, "", "https://link.example", state_e::rejected, "desk-two",
       "not_enrolled", ""},
      {"connecting", "AbC", nonce, "", "https://link.example", state_e::connecting, "",
       "not_connected", "This computer has not reached the link server yet."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    link_test::link_options_t server{row.server, (folder() / "host.key").string()};
    status_.state = row.state;
    status_.host = row.host;
    const auto r =
        link_client::detail::attest_device(setup_, row.device_key, row.nonce, row.authority);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, row.error);
    if (!row.message.empty()) {
      EXPECT_EQ(r.message, row.message);
    }
  }
  EXPECT_FALSE(started());
}

TEST_F(oneshot_t, AttestNeedsTheProgramAndTheKeyFile) {
  script("echo '{\"signature\":\"c2ln\"}'");
  std::filesystem::remove(folder() / "host.key");
  auto r = link_client::detail::attest_device(setup_, "AbC", "bm9uY2U", "");
  EXPECT_EQ(r.error, "not_enrolled");
  setup_.program = folder() / "nowhere";
  r = link_client::detail::attest_device(setup_, "AbC", "bm9uY2U", "");
  EXPECT_EQ(r.error, "missing_client");
  EXPECT_EQ(r.message, "tallowfen-link-client is not installed next to the engine.");
  EXPECT_FALSE(started());
}

} // namespace
