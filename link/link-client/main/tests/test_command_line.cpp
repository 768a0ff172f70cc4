// The command line as the engine and a person meet it: help and version, every bad command
// line ending with status 2 before anything is logged, the values each command gets from the
// arguments, the environment and the defaults, and base64url values that begin with "-".

#include "cli.h"
#include "link_client_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <regex>
#include <sstream>

using link_client_test::lines;
using link_client_test::run_link_client;

namespace {

const std::string description = "Tallowfen Link host sidecar: keeps the tunnel to link-server and "
                                "forwards guest requests to the local engine";
const std::vector<std::string> run_required = {"--server",      "https://link.example.net",
                                               "--key-file",    "/k/host.key",
                                               "--engine-cert", "/k/engine.pem"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::string> attest(const std::vector<std::string>& tail) {
  return with({"attest-device", "--key-file=/k/host.key", "--computer=c-1",
               "--authority=cloud.example.net"},
              tail);
}

// Where each text first shows in the text, in the order given; npos when one is missing or
// out of order.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) {
      return false;
    }
    at += part.size();
  }
  return true;
}

const std::regex log_line{R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z )"};

} // namespace

TEST(LinkClientCommandLine, NoArgumentsPrintsTheHelpOnStandardErrorAndEndsWithStatus2) {
  const auto r = run_link_client({{}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(in_order(r.err, {description, "run", "enroll", "pubkey", "attest-device"})) << r.err;
}

TEST(LinkClientCommandLine, VersionAndHelpGoToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-V"}, {"--version"}}) {
    const auto r = run_link_client({args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "tallowfen-link-client 0.2.8\n");
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> program_help{
      description,
      "run",
      "Keep the tunnel to the link server up and forward guest requests to the engine's viewer "
      "server",
      "enroll",
      "Redeem a one-time enrollment code (from `link-server enroll`) for this computer's key.",
      "pubkey",
      "Print this computer's public key and its short fingerprint (as `link-server hosts` shows "
      "it)",
      "attest-device",
      "Vouch that the Kestrove app device with `--device-key` runs on this computer"};
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"help"}}) {
    const auto r = run_link_client({args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(in_order(r.out, program_help)) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> run_help{"--server",
                                          "SERVER",
                                          "Link server base URL",
                                          "TALLOWFEN_LINK_SERVER",
                                          "--key-file",
                                          "KEY_FILE",
                                          "Host key file (created by `enroll`)",
                                          "TALLOWFEN_LINK_KEY_FILE",
                                          "--engine-port",
                                          "ENGINE_PORT",
                                          "(base port + 2; 47991 by default)",
                                          "TALLOWFEN_LINK_ENGINE_PORT",
                                          "47991",
                                          "--engine-cert",
                                          "ENGINE_CERT",
                                          "its SHA-256 is pinned",
                                          "TALLOWFEN_LINK_ENGINE_CERT",
                                          "--engine-host",
                                          "ENGINE_HOST",
                                          "Address of the engine viewer server",
                                          "TALLOWFEN_LINK_ENGINE_HOST",
                                          "127.0.0.1",
                                          "--watch-stdin",
                                          "Exit when stdin reaches end-of-file"};
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"help", "run"}, {"run", "--help"}, {"run", "-h"}}) {
    const auto r = run_link_client({args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(in_order(r.out, run_help)) << r.out;
  }
  const auto help_help = run_link_client({{"help", "help"}});
  EXPECT_EQ(help_help.exit_code, 0);
  EXPECT_TRUE(in_order(help_help.out, {"tallowfen-link-client help", "COMMAND"})) << help_help.out;
  const auto attest_help = run_link_client({{"help", "attest-device"}});
  EXPECT_EQ(attest_help.exit_code, 0);
  EXPECT_TRUE(
      in_order(attest_help.out, {"--key-file", "--computer", "--device-key", "DEVICE_KEY",
                                 "base64url (may start with `-`; `--device-key=<value>` is safest)",
                                 "--nonce", "base64url (may start with `-`)", "--authority"}))
      << attest_help.out;
}

TEST(LinkClientCommandLine, EveryBadCommandLineEndsWithStatus2BeforeAnyLogLine) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string named; // what the error line must name
  } cases[] = {
      {{"frob"}, {}, "frob"},
      {{"--frob"}, {}, "--frob"},
      {{"help", "frob"}, {}, "frob"},
      {{"run"}, {}, "--server"},
      {{"run", "--server", "https://link.example.net"}, {}, "--key-file"},
      {with({"run"}, {"--server", "https://link.example.net", "--key-file", "/k"}),
       {},
       "--engine-cert"},
      {with({"run"}, run_required),
       {"TALLOWFEN_LINK_ENGINE_PORT=70000"},
       "TALLOWFEN_LINK_ENGINE_PORT"},
      {with(with({"run"}, run_required), {"--engine-port", "70000"}), {}, "70000"},
      {with(with({"run"}, run_required), {"--engine-port", "65536"}), {}, "65536"},
      {with(with({"run"}, run_required), {"--engine-port", "port"}), {}, "port"},
      {with(with({"run"}, run_required), {"--engine-port", "+80"}), {}, "+80"},
      {with(with({"run"}, run_required), {"--engine-port="}), {}, "--engine-port"},
      {with({"run"}, run_required), {"TALLOWFEN_LINK_ENGINE_PORT="}, "TALLOWFEN_LINK_ENGINE_PORT"},
      {with(with({"run"}, run_required), {"--engine-host", "[::1]"}), {}, "[::1]"},
      {with(with({"run"}, run_required), {"--engine-host", "localhost"}), {}, "localhost"},
      {with(with({"run"}, run_required), {"--engine-host", "\x1b[2J\nforged line"}),
       {},
       "\\x1b[2J\\x0aforged line"},
      {with(with({"run"}, run_required), {"--engine-host", "fe80::1%lo"}), {}, "fe80::1%lo"},
      {with(with({"run"}, run_required), {"--engine-host", "127.1"}), {}, "127.1"},
      {with({"run"}, run_required),
       {"TALLOWFEN_LINK_ENGINE_HOST=engine.local"},
       "TALLOWFEN_LINK_ENGINE_HOST"},
      {with(with({"run"}, run_required), {"--watch-stdin=x"}), {}, "--watch-stdin"},
      {with(with({"run"}, run_required), {"--watch-stdin=true"}), {}, "--watch-stdin"},
      {with(with({"run"}, run_required), {"--watch-stdin", "--watch-stdin"}), {}, "--watch-stdin"},
      {{"run", "--key-file", "/k", "--engine-cert", "/c"},
       {"TALLOWFEN_LINK_SERVER=https://\xff"},
       "TALLOWFEN_LINK_SERVER"},
      {with(with({"run"}, run_required), {"--server", "https://other.example.net"}),
       {},
       "--server"},
      {with(with({"run"}, run_required), {"--version"}), {}, "--version"},
      {with(with({"run"}, run_required), {"--device-key", "abc"}), {}, "--device-key"},
      {with({"run", "--server", "https://\xff.example"},
            {"--key-file", "/k", "--engine-cert", "/c"}),
       {},
       "--server"},
      {{"run", "--server", "--key-file", "/k", "--engine-cert", "/c"}, {}, "--server"},
      {{"--server", "https://link.example.net", "enroll", "--key-file", "/k"}, {}, "--server"},
      {{"enroll", "--server", "https://link.example.net", "--key-file", "/k", "ABCDE-FGHJK"},
       {},
       "ABCDE-FGHJK"},
      {{"pubkey", "--key-file", "/k", "--server", "https://link.example.net"}, {}, "--server"},
      {{"pubkey"}, {}, "--key-file"},
      {attest({"--device-key=AAAA"}), {}, "--nonce"},
      {with({"attest-device", "--key-file=/k", "--computer", "-c1"},
            {"--device-key=AAAA", "--nonce=BBBB", "--authority=a"}),
       {},
       "-c1"},
      {attest({"--device-key=AAAA", "--nonce=BBBB", "--nonce=CCCC"}), {}, "--nonce"},
      {attest({"--device-key=AAAA", "--nonce"}), {}, "--nonce"},
      {attest({"--device-key=AAAA", "--nonce=BBBB", "--computer=\xc0\xaf"}), {}, "--computer"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) {
      shown += " " + arg;
    }
    SCOPED_TRACE(shown);
    auto env = c.env;
    env.push_back("TALLOWFEN_LINK_LOG=trace");
    const auto r = run_link_client({c.args, env});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_NE(err[0].find(c.named), std::string::npos) << err[0];
    EXPECT_TRUE(err[1].starts_with("usage: tallowfen-link-client")) << err[1];
    EXPECT_NE(err[2].find("--help"), std::string::npos) << err[2];
    EXPECT_FALSE(std::regex_search(r.err, log_line)) << r.err;
  }
}

// Every good command line reaches its command with its values: `run` names the key file it
// found missing and tells the engine in its event line; `enroll` reads its code first, and
// empty input is no code.
TEST(LinkClientCommandLine, GoodCommandLinesReachTheirCommand) {
  const std::string not_enrolled =
      "{\"event\":\"rejected\",\"reason\":\"unknown_key\",\"message\":\"not enrolled\"}\n";
  const std::string invalid_code =
      "{\"error\":\"invalid_code\",\"message\":\"That doesn't look like an enrollment code (10 "
      "letters and digits).\",\"ok\":false}\n";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string out;
    std::string err; // a text the log must hold
  } cases[] = {
      {{"run"},
       {"TALLOWFEN_LINK_SERVER=https://link.example.net", "TALLOWFEN_LINK_KEY_FILE=/k",
        "TALLOWFEN_LINK_ENGINE_CERT=/c"},
       3,
       not_enrolled,
       "ERROR no host key at /k: enroll first"},
      {with(with({"run"}, run_required),
            {"--engine-port", "0", "--engine-host", "::1", "--watch-stdin"}),
       {},
       3,
       not_enrolled,
       "ERROR no host key at /k/host.key: enroll first"},
      {{"enroll", "--server", "https://link.example.net", "--key-file", "/k"},
       {},
       3,
       invalid_code,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = run_link_client({c.args, c.env});
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal failure"), std::string::npos) << r.err;
  }
}

// The key commands get past the command line to their body: with no key file there, the body's
// own answer is the system's not-found text (naming the file for a person at pubkey), not a
// usage error.
TEST(LinkClientProgram, GoodKeyCommandLinesReachTheKeyFile) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {{"pubkey"}, {"TALLOWFEN_LINK_KEY_FILE=/nowhere/host.key"}},
      {with({"attest-device", "--key-file=/nowhere/host.key", "--computer=c-1", "--authority=a"},
            {"--device-key", "-AAAA", "--nonce", "--BBBB"}),
       {}},
      {with({"attest-device", "--key-file=/nowhere/host.key", "--computer=c-1", "--authority=a"},
            {"--device-key=-AAAA", "--nonce=-_-_"}),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = run_link_client({c.args, c.env});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string named = c.args.front() == "pubkey"
                                  ? "Cannot read the host key file /nowhere/host.key: "
                                  : "";
    EXPECT_EQ(lines(r.err), std::vector<std::string>{named + "No such file or directory"}) << r.err;
  }
}

namespace {

std::variant<link_client::cli_t, int> parse(const std::vector<std::string>& args,
                                            const std::map<std::string, std::string>& env,
                                            std::string& err) {
  std::vector<const char*> argv{"tallowfen-link-client"};
  for (const auto& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out, errors;
  auto result = link_client::parse_command_line(
      static_cast<int>(argv.size()), argv.data(),
      [&env](const char* name) -> const char* {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
      },
      out, errors);
  err = errors.str();
  return result;
}

} // namespace

TEST(LinkClientCommandLine, ValuesComeFromArgumentsThenTheEnvironmentThenDefaults) {
  using link_client::run_t;
  const std::map<std::string, std::string> env_all{
      {"TALLOWFEN_LINK_SERVER", "https://env.example.net"},
      {"TALLOWFEN_LINK_KEY_FILE", "/env/host.key"},
      {"TALLOWFEN_LINK_ENGINE_CERT", "/env/engine.pem"}};
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    run_t expected;
  } cases[] = {
      {{"run"},
       env_all,
       {"https://env.example.net", "/env/host.key", 47991, "/env/engine.pem", "127.0.0.1", false}},
      {{"run", "--server", " https://arg.example.net/x "},
       env_all,
       {" https://arg.example.net/x ", "/env/host.key", 47991, "/env/engine.pem", "127.0.0.1",
        false}},
      {{"run", "--engine-port=0", "--engine-host", "0:0::1", "--watch-stdin"},
       env_all,
       {"https://env.example.net", "/env/host.key", 0, "/env/engine.pem", "::1", true}},
      {{"run", "--engine-port", "65535", "--engine-host=10.0.0.7"},
       env_all,
       {"https://env.example.net", "/env/host.key", 65535, "/env/engine.pem", "10.0.0.7", false}},
      {{"run", "--engine-port", "00000443", "--engine-host=::ffff:10.0.0.7"},
       env_all,
       {"https://env.example.net", "/env/host.key", 443, "/env/engine.pem", "::ffff:10.0.0.7",
        false}},
      {{"run"},
       [&] {
         auto env = env_all;
         env["TALLOWFEN_LINK_ENGINE_PORT"] = "8443";
         env["TALLOWFEN_LINK_ENGINE_HOST"] = "fe80::1";
         env["TALLOWFEN_LINK_SERVER"] = "";
         return env;
       }(),
       {"", "/env/host.key", 8443, "/env/engine.pem", "fe80::1", false}},
      {{"run", "--key-file", "/arg/\xff\xfe.key", "--engine-port", "1"},
       env_all,
       {"https://env.example.net", "/arg/\xff\xfe.key", 1, "/env/engine.pem", "127.0.0.1", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : c.args[0]);
    std::string err;
    const auto result = parse(c.args, c.env, err);
    ASSERT_TRUE(std::holds_alternative<link_client::cli_t>(result)) << err;
    const auto& cli = std::get<link_client::cli_t>(result);
    ASSERT_TRUE(std::holds_alternative<run_t>(cli));
    const auto& run = std::get<run_t>(cli);
    EXPECT_EQ(run.server, c.expected.server);
    EXPECT_EQ(run.key_file, c.expected.key_file);
    EXPECT_EQ(run.engine_port, c.expected.engine_port);
    EXPECT_EQ(run.engine_cert, c.expected.engine_cert);
    EXPECT_EQ(run.engine_host, c.expected.engine_host);
    EXPECT_EQ(run.watch_stdin, c.expected.watch_stdin);
  }

  std::string err;
  const auto enroll = parse({"enroll"}, env_all, err);
  ASSERT_TRUE(std::holds_alternative<link_client::cli_t>(enroll)) << err;
  const auto& e = std::get<link_client::enroll_t>(std::get<link_client::cli_t>(enroll));
  EXPECT_EQ(e.server, "https://env.example.net");
  EXPECT_EQ(e.key_file, "/env/host.key");

  const auto pubkey = parse({"pubkey", "--key-file", "/arg/k"}, env_all, err);
  ASSERT_TRUE(std::holds_alternative<link_client::cli_t>(pubkey)) << err;
  EXPECT_EQ(std::get<link_client::pubkey_t>(std::get<link_client::cli_t>(pubkey)).key_file,
            "/arg/k");
}

TEST(LinkClientCommandLine, DeviceKeyAndNonceTakeValuesThatBeginWithAHyphen) {
  const struct {
    std::vector<std::string> args;
    std::string device_key, nonce;
  } cases[] = {
      {attest({"--device-key", "-abc_DEF", "--nonce", "-"}), "-abc_DEF", "-"},
      {attest({"--device-key=--nonce", "--nonce", "--"}), "--nonce", "--"},
      {attest({"--device-key", "--help", "--nonce=-V"}), "--help", "-V"},
      {attest({"--nonce", "-x=y", "--device-key="}), "", "-x=y"},
      {attest({"--device-key", "", "--nonce", ""}), "", ""},
  };
  for (const auto& c : cases) {
    std::string err;
    const auto result = parse(c.args, {{"TALLOWFEN_LINK_KEY_FILE", "/env/k"}}, err);
    ASSERT_TRUE(std::holds_alternative<link_client::cli_t>(result)) << err;
    const auto& a = std::get<link_client::attest_device_t>(std::get<link_client::cli_t>(result));
    EXPECT_EQ(a.device_key, c.device_key);
    EXPECT_EQ(a.nonce, c.nonce);
    EXPECT_EQ(a.key_file, "/k/host.key");
    EXPECT_EQ(a.computer, "c-1");
    EXPECT_EQ(a.authority, "cloud.example.net");
  }
}

TEST(LinkClientCommandLine, TextsAndPathsAreKeptAsGiven) {
  for (const std::string text : {" https://link.example.net ", "[a,b]", "\"quoted\"", "'quoted'",
                                 "a,b", "{x}", "a b\tc", "", "x=y", "caf\xc3\xa9"}) {
    SCOPED_TRACE(text);
    for (const bool joined : {false, true}) {
      const auto args =
          joined ? std::vector<std::string>{"enroll", "--server=" + text, "--key-file=" + text}
                 : std::vector<std::string>{"enroll", "--server", text, "--key-file", text};
      std::string err;
      const auto result = parse(args, {}, err);
      ASSERT_TRUE(std::holds_alternative<link_client::cli_t>(result)) << err;
      const auto& e = std::get<link_client::enroll_t>(std::get<link_client::cli_t>(result));
      EXPECT_EQ(e.server, text);
      EXPECT_EQ(e.key_file, text);
    }
  }
}
