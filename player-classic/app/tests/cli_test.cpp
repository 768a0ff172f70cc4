// The built tallowfen-player run as the desktop app runs it: its command line, status lines
// (read with jq), exit codes, identity folder, log file, signals and window.

#include "kept_certificate.h"
#include "peer.h"
#include "player_run.h"
#include "support.h"

#include "child_process.h"
#include "engine_host.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

namespace {

using tp_test::field;
using tp_test::RunOptions;
using tp_test::RunResult;
using tp_test::TempDir;

const std::string k_Player = TP_PLAYER_BIN;

// The desktop every run shares: one X server and one sound server for the test process, as a
// user's session has them.
const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x;
  return x;
}

// A private home and a portable working folder, so settings, caches and log files stay in the
// test's own folder, on the shared desktop.
struct Sandbox {
  TempDir dir;
  std::string cwd = dir.file("cwd");
  std::string home = dir.file("home");

  Sandbox()
  {
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(home);
    tp_test::writeFile(cwd + "/portable.dat", "");
    EXPECT_TRUE(userDisplay().ok()) << userDisplay().error();
    EXPECT_TRUE(tp_test::sharedSound().ok()) << tp_test::sharedSound().error();
  }

  RunOptions options() const
  {
    RunOptions o;
    o.cwd = cwd;
    o.env = tp_test::userEnv(home, userDisplay().display());
    return o;
  }

  RunResult run(std::vector<std::string> args) const
  {
    args.insert(args.begin(), k_Player);
    return tp_test::run(args, options());
  }

  std::vector<std::string> logFiles() const
  {
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(cwd)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("TallowfenPlayer-", 0) == 0) {
        result.push_back(entry.path().string());
      }
    }
    return result;
  }
};

std::string makeServerCert(const TempDir& dir)
{
  const std::string cert = dir.file("host.pem");
  EXPECT_TRUE(test::kept_certificate("Test Host", dir.file("host.key"), cert));
  return cert;
}

// --- command line ------------------------------------------------------------------------

TEST(PlayerCli, HelpPrintsTheUsageByteForByteAndVersionTheVersion)
{
  Sandbox box;
  const std::string usage = tp_test::readFile(std::string(TP_TEST_DATA) + "/usage.txt");
  ASSERT_EQ(usage.size(), 3808u); // the template's 3,805 characters with "%1" made "0.2.8"

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"streams", "--help"}, {"stream", "-help"}, {"identity", "--help"}, {"capabilities", "--help"}}) {
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, usage) << args[0];
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"stream", "--version"}, {"identity", "--version"}}) {
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.2.8\n");
  }
}

struct BadArgsCase {
  std::vector<std::string> args;
  std::string message; // exact, or a regular expression when it starts with '^'
  bool usageOnStderr;
};

TEST(PlayerCli, EachFailedCheckGivesOneBadArgsLineAndExitTwo)
{
  const std::vector<std::string> need = {"--host", "h", "--identity-dir", "/nonexistent/id", "--server-cert", "c.pem"};
  auto stream = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"stream"};
    args.insert(args.end(), need.begin(), need.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };

  const std::vector<BadArgsCase> cases = {
      {{"stream"}, "stream requires --host, --identity-dir and --server-cert", true},
      {{"stream", "--host", "h", "--identity-dir", "d"}, "stream requires --host, --identity-dir and --server-cert", true},
      {{"stream", "identity"}, "Unexpected arguments: identity", true},
      {{"stream", "identity", "capabilities"}, "Unexpected arguments: identity capabilities", true},
      {{"streams"}, "Unknown command: streams", true},
      {{"STREAMS"}, "Unknown command: STREAMS", true},
      {stream({"--https-port", "0"}), "Invalid --https-port: 0", true},
      {stream({"--https-port", "65536"}), "Invalid --https-port: 65536", true},
      {stream({"--http-port", "port"}), "Invalid --http-port: port", true},
      {stream({"--fps", "0"}), "Invalid --fps: 0", true},
      {stream({"--fps", "65535"}), "Invalid --fps: 65535 (expected 1..65534)", true},
      {stream({"--bitrate", "-5"}), "Invalid --bitrate: -5", true},
      {stream({"--width", "2147483648", "--height", "10"}), "Invalid --width: 2147483648", true},
      {stream({"--resolution", "0x720"}), "Invalid --resolution: 0x720 (expected WxH)", true},
      {stream({"--resolution", "1920x"}), "Invalid --resolution: 1920x (expected WxH)", true},
      {stream({"--width", "1280"}), "--width and --height must be given together", true},
      {stream({"--tier", "900"}), "Invalid --tier: 900 (2160|1440|1080|720|540)", true},
      {stream({"--tier", "1080", "--resolution", "1280x720"}), "--tier and --resolution are mutually exclusive", true},
      {stream({"--codec", "h265"}), "Invalid --codec: h265 (auto|h264|hevc|av1)", true},
      {stream({"--fullscreen", "--windowed"}), "--fullscreen and --windowed are mutually exclusive", true},
      {stream({"--view", "Wide"}), "Invalid --view: Wide (auto|fit|fill)", true},
      {stream({"--goal", "Fast"}), "Invalid --goal: Fast (performance|balanced|quality)", true},
      {stream({"--present", "vsync"}), "Invalid --present: vsync (lowest|balanced|smooth)", true},
      {stream({"--mic-muted"}), "--mic-device and --mic-muted need --mic", true},
      {stream({"--mic-device", "Built-in"}), "--mic-device and --mic-muted need --mic", true},
      {stream({"--quality", "best"}), "Invalid --quality: best (auto|fixed)", true},
      {stream({"--quality", "auto", "--fps", "0"}), "Invalid --fps: 0", true},
      // The first failure in the checks' order is the one reported.
      {stream({"--codec", "h265", "--fps", "0"}), "Invalid --fps: 0", true},
      {stream({"--bogus"}), "^.*bogus.*$", true},
      {{"stream", "--host"}, "^.*host.*$", true},
      {{"identity"}, "identity requires --identity-dir", false},
      {{"identity", "--identity-dir="}, "identity requires --identity-dir", false},
      {{"capabilities", "--bogus"}, "^.*bogus.*$", false},
  };

  Sandbox box;
  const std::string usage = tp_test::readFile(std::string(TP_TEST_DATA) + "/usage.txt");
  // Each run starts a whole GUI process: four at a time.
  std::vector<RunResult> results(cases.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < cases.size(); i = next++) {
        results[i] = box.run(cases[i].args);
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }

  for (size_t i = 0; i < cases.size(); i++) {
    const BadArgsCase& c = cases[i];
    const RunResult& r = results[i];
    std::string shown;
    for (const auto& a : c.args) {
      shown += a + " ";
    }
    ASSERT_EQ(r.lines().size(), 1u) << shown << "\n" << r.out << r.err;
    const std::string line = r.lines()[0];
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(field(line, "event"), "error") << shown;
    EXPECT_EQ(field(line, "code"), "bad_args") << shown;
    EXPECT_EQ(field(line, "exit_code"), "2") << shown;
    EXPECT_EQ(tp_test::jq(line, "keys | join(\",\")"), "code,event,exit_code,message") << shown;
    const std::string message = field(line, "message");
    if (c.message[0] == '^') {
      EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << shown << " -> " << message;
    } else {
      EXPECT_EQ(message, c.message) << shown;
    }
    const bool hasUsage = r.err.size() >= usage.size() && r.err.compare(r.err.size() - usage.size(), usage.size(), usage) == 0;
    EXPECT_EQ(hasUsage, c.usageOnStderr) << shown;
  }
}

TEST(PlayerCli, ValidStreamLinesGetPastTheParserToTheCertificate)
{
  // A command line that parses reaches the host certificate check, which fails here: exit 3
  // instead of a bad_args line.
  Sandbox box;
  const std::string id = box.dir.file("id");
  const std::vector<std::vector<std::string>> cases = {
      {"stream", "--host", "h", "--identity-dir", id, "--server-cert", "missing.pem"},
      {"-host", "h", "-identity-dir", id, "-server-cert", "missing.pem", "Stream"},
      {"--host=h", "--identity-dir=" + id, "--server-cert=missing.pem", "STREAM"},
      {"stream", "--host", "h", "--identity-dir", id, "--server-cert", "missing.pem", "--https-port", "65535",
       "--fps", "65534", "--tier", "1080", "--codec", "HEVC", "--hdr", "--no-hdr", "--view", "FILL", "--goal",
       "Quality", "--present", "Smooth", "--mic", "--mic-muted", "--status-json", "--stats", "--overlay"},
      {"stream", "--host", "h", "--identity-dir", id, "--server-cert", "missing.pem", "--quality", "AUTO", "--fps",
       "30", "--bitrate", "8000", "--resolution", "1920X1080"},
  };
  for (const auto& args : cases) {
    const RunResult r = box.run(args);
    ASSERT_FALSE(r.lines().empty()) << r.err;
    const std::string last = r.lines().back();
    EXPECT_EQ(r.status, 3) << last;
    EXPECT_EQ(field(last, "code"), "identity") << last;
    EXPECT_EQ(field(last, "message"), "Unable to read the host certificate (PEM) from missing.pem");
  }
}

TEST(PlayerCli, IdentityAndCapabilitiesIgnoreStreamOptions)
{
  Sandbox box;
  const RunResult identity = box.run({"identity", "--identity-dir", box.dir.file("id"), "--fps", "0", "--codec", "x"});
  EXPECT_EQ(identity.status, 0) << identity.out;
  ASSERT_EQ(identity.lines().size(), 1u);
  EXPECT_EQ(field(identity.lines()[0], "event"), "identity");

  const RunResult caps = box.run({"capabilities", "--fps", "0"});
  EXPECT_EQ(caps.status, 0);
  ASSERT_EQ(caps.lines().size(), 1u);
  EXPECT_EQ(tp_test::jq(caps.lines()[0], "type"), "object");
  // The windowless commands make no log file.
  EXPECT_TRUE(box.logFiles().empty());
}

// --- capabilities ----------------------------------------------------------------------

// The document as the desktop app reads it, on an X server whose preferred mode (1920x1080)
// is not its current one (1280x720 at 59 Hz).
TEST(PlayerCapabilities, OneLineWithTheFixedMembersTheDisplayAndNoHardwareDecoders)
{
  tf::testsupport::x_session_t x({.width = 1920, .height = 1080, .window_manager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  ASSERT_EQ(x.run({"xrandr", "--newmode", "1280x720_59", "73.24", "1280", "1336", "1472", "1664", "720", "721", "724",
                   "746", "-hsync", "+vsync"})
                .status,
            0);
  ASSERT_EQ(x.run({"xrandr", "--addmode", "screen", "1280x720_59"}).status, 0);
  ASSERT_EQ(x.run({"xrandr", "--output", "screen", "--mode", "1280x720_59"}).status, 0);

  Sandbox box;
  RunOptions o = box.options();
  o.env.push_back({"DISPLAY", x.display()});
  // The real probe, not its time on a loaded machine, is under test here.
  o.env.push_back({"TALLOWFEN_PLAYER_PROBE_DEADLINE_MS", "120000"});
  const RunResult r = tp_test::run({k_Player, "capabilities"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  const std::string doc = r.lines()[0];

  const std::pair<const char*, const char*> expected[] = {
      {"keys | join(\",\")", "caps,commands,decoders,default_goal,display,farrowick_version,goals,options,"
                              "protocol_revision,stdin_commands,tallowfen_version,tfcaps,tools"},
      {".tallowfen_version", "0.2.8"},
      {".farrowick_version", "6.2.0"},
      {".protocol_revision | type", "number"},
      {".protocol_revision", "5"},
      {".tfcaps", "7c9"},
      {".caps | join(\",\")", "frame_timing,mic,budget,cursor,rewind,coach,input_rights"},
      {".commands | join(\",\")", "stream,identity,capabilities"},
      {".options | length", "39"},
      {".options[0]", "--help"},
      {".options[1]", "--version"},
      {".options[38]", "--status-json"},
      {"[.options[] | select(. == \"--no-hdr\" or . == \"--clip-editor\")] | length", "2"},
      {".stdin_commands | length", "27"},
      {".stdin_commands[0]", "quit"},
      {".stdin_commands[26]", "controls mouse-keys"},
      {"[.stdin_commands[] | select(. == \"inputs\" or . == \"prefs quality\")] | length", "0"},
      {".tools | join(\",\")", "bar,clip_card,clip_edit,my_controls,marks_mode"},
      {".goals | join(\",\")", "performance,balanced,quality"},
      {".default_goal", "balanced"},
      // The native size is the preferred mode's; the refresh rate is the current mode's.
      {".display | tojson", "{\"hdr\":false,\"height\":1080,\"refresh_hz\":60,\"width\":1920}"},
      // Debian's FFmpeg finds no hardware decoder it can drive here.
      {"[.decoders[][]] | unique | tojson", "[false]"},
      {".decoders | keys | join(\",\")", "av1,h264,hevc"},
      {"[.decoders[] | keys | join(\",\")] | unique | join(\";\")", "bit10,hdr,yuv420,yuv444"},
  };
  for (const auto& [filter, value] : expected) {
    EXPECT_EQ(tp_test::jq(doc, filter), value) << filter << " of " << doc;
  }
  EXPECT_TRUE(box.logFiles().empty());
}

// A wedged decoder probe: the deadline line on standard error, the document collected so far
// (the display, no decoders) on standard output, and status 0.
TEST(PlayerCapabilities, AHungProbeEndsAtTheDeadlineWithThePartialDocument)
{
  tf::testsupport::x_session_t x({.width = 1600, .height = 900, .window_manager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  Sandbox box;
  RunOptions o = box.options();
  o.env.push_back({"DISPLAY", x.display()});
  o.env.push_back({"TALLOWFEN_PLAYER_PROBE_HANG", "1"});
  const RunResult r = tp_test::run({k_Player, "capabilities"}, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "capabilities: the decoder probe passed its 3000 ms deadline\n");
  ASSERT_EQ(r.lines().size(), 1u) << r.out;
  const std::string doc = r.lines()[0];
  EXPECT_EQ(tp_test::jq(doc, ".display.width"), "1600");
  EXPECT_EQ(tp_test::jq(doc, ".display.height"), "900");
  EXPECT_EQ(tp_test::jq(doc, "has(\"decoders\")"), "false");
  EXPECT_EQ(tp_test::jq(doc, ".tfcaps"), "7c9");
  EXPECT_TRUE(box.logFiles().empty());
}

// --- identity --------------------------------------------------------------------------

TEST(PlayerIdentity, CreatesTheFolderOnceThenLoadsIt)
{
  Sandbox box;
  const std::string id = box.dir.file("nested/id");
  const RunResult first = box.run({"identity", "--identity-dir", id});
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(first.lines().size(), 1u);
  const std::string line = first.lines()[0];
  EXPECT_EQ(tp_test::jq(line, "keys | join(\",\")"), "cert,created,event,uniqueid");
  EXPECT_EQ(field(line, "event"), "identity");
  EXPECT_EQ(field(line, "created"), "true");
  EXPECT_EQ(field(line, "cert"), std::filesystem::absolute(id + "/client.pem").string());
  const std::string uniqueId = field(line, "uniqueid");
  EXPECT_TRUE(std::regex_match(uniqueId, std::regex("[0-9a-f]{1,16}"))) << uniqueId;
  EXPECT_EQ(tp_test::readFile(id + "/uniqueid.txt"), uniqueId + "\n");
  EXPECT_EQ(tp_test::fileMode(id + "/client.key"), 0600);

  const RunResult second = box.run({"identity", "--identity-dir", id});
  ASSERT_EQ(second.lines().size(), 1u);
  EXPECT_EQ(field(second.lines()[0], "created"), "false");
  EXPECT_EQ(field(second.lines()[0], "uniqueid"), uniqueId);
}

struct RefusalCase {
  const char* what;
  void (*prepare)(const std::string& dir);
  std::string message; // regular expression; %D is the folder
};

TEST(PlayerIdentity, RefusesPartialAndUnreadableFoldersAndWritesNothing)
{
  Sandbox box;
  // A real pair to take halves from.
  const std::string source = box.dir.file("source");
  ASSERT_EQ(box.run({"identity", "--identity-dir", source}).status, 0);
  static std::string pem;
  static std::string key;
  pem = tp_test::readFile(source + "/client.pem");
  key = tp_test::readFile(source + "/client.key");

  const std::vector<RefusalCase> cases = {
      {"certificate only", [](const std::string& d) { tp_test::writeFile(d + "/client.pem", pem); },
       "Identity in %D is incomplete \\(need both client.pem and client.key\\)"},
      {"key only", [](const std::string& d) { tp_test::writeFile(d + "/client.key", key); },
       "Identity in %D is incomplete \\(need both client.pem and client.key\\)"},
      {"not a certificate",
       [](const std::string& d) {
         tp_test::writeFile(d + "/client.pem", "hello\n");
         tp_test::writeFile(d + "/client.key", key);
       },
       "Identity in %D is unreadable \\(client.pem must be a PEM X.509 certificate, client.key a PEM private key\\)"},
      {"not a key",
       [](const std::string& d) {
         tp_test::writeFile(d + "/client.pem", pem);
         tp_test::writeFile(d + "/client.key", pem);
       },
       "Identity in %D is unreadable \\(client.pem must be a PEM X.509 certificate, client.key a PEM private key\\)"},
      {"a folder in the certificate's place",
       [](const std::string& d) { std::filesystem::create_directory(d + "/client.pem"); },
       "Unable to read %D/client.pem: .+"},
      {"a folder in the unique id's place",
       [](const std::string& d) { std::filesystem::create_directory(d + "/uniqueid.txt"); },
       "Unable to read %D/uniqueid.txt: .+"},
  };

  int n = 0;
  for (const RefusalCase& c : cases) {
    const std::string dir = box.dir.file("case" + std::to_string(n++));
    std::filesystem::create_directories(dir);
    c.prepare(dir);
    std::vector<std::string> before;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      before.push_back(e.path().filename().string() + ":" + tp_test::readFile(e.path().string()));
    }

    const RunResult r = box.run({"identity", "--identity-dir", dir});
    ASSERT_EQ(r.lines().size(), 1u) << c.what << r.err;
    const std::string line = r.lines()[0];
    EXPECT_EQ(r.status, 3) << c.what;
    EXPECT_EQ(field(line, "code"), "identity") << c.what;
    EXPECT_EQ(field(line, "exit_code"), "3") << c.what;
    const std::string expected = std::regex_replace(c.message, std::regex("%D"), dir);
    EXPECT_TRUE(std::regex_match(field(line, "message"), std::regex(expected))) << c.what << ": " << line;

    std::vector<std::string> after;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      after.push_back(e.path().filename().string() + ":" + tp_test::readFile(e.path().string()));
    }
    EXPECT_EQ(after, before) << c.what;
  }

  // Where the folder itself cannot be made.
  tp_test::writeFile(box.dir.file("plain"), "x");
  const RunResult r = box.run({"identity", "--identity-dir", box.dir.file("plain/id")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(field(r.out, "message"), "Unable to create identity directory " + box.dir.file("plain/id"));
}

TEST(PlayerIdentity, AFileItsUserCannotReadIsRefused)
{
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the player as nobody";
  }
  Sandbox box;
  const std::string id = box.dir.file("id");
  ASSERT_EQ(box.run({"identity", "--identity-dir", id}).status, 0);
  // nobody may enter the folders but not read the (owner-only) key.
  for (const std::string& d : {box.dir.path(), box.cwd, box.home, id}) {
    chmod(d.c_str(), 0755);
  }
  chmod((id + "/client.pem").c_str(), 0644);
  chmod((id + "/uniqueid.txt").c_str(), 0644);

  // A copy of the program in the test's folder, which nobody can reach wherever the build is.
  const std::string copy = box.dir.file("bin/tallowfen-player");
  std::filesystem::create_directories(box.dir.file("bin"));
  std::filesystem::copy_file(k_Player, copy);
  chmod(box.dir.file("bin").c_str(), 0755);
  chmod(copy.c_str(), 0755);

  RunOptions o = box.options();
  const RunResult r = tp_test::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", copy,
                                    "identity", "--identity-dir", id},
                                   o);
  ASSERT_EQ(r.lines().size(), 1u) << r.err;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(field(r.lines()[0], "message"), "Unable to read " + id + "/client.key: Permission denied");
}

// The supervisor may close our standard output; the player still finishes its work.
TEST(PlayerIdentity, AClosedStandardOutputDoesNotKillThePlayer)
{
  Sandbox box;
  RunOptions o = box.options();
  o.closeStdout = true;
  const std::string id = box.dir.file("id");
  const RunResult r = tp_test::run({k_Player, "identity", "--identity-dir", id}, o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(std::filesystem::exists(id + "/uniqueid.txt"));
}

// --- stream start ------------------------------------------------------------------------

TEST(PlayerStream, IdentityComesFirstThenTheHostCertificate)
{
  Sandbox box;
  const std::string id = box.dir.file("id");
  tp_test::writeFile(box.dir.file("junk.pem"), "not a certificate\n");

  // A new identity is announced before the certificate is read.
  RunResult r = box.run({"stream", "--host", "h", "--identity-dir", id, "--server-cert", box.dir.file("junk.pem")});
  ASSERT_EQ(r.lines().size(), 2u) << r.out << r.err;
  EXPECT_EQ(field(r.lines()[0], "event"), "identity");
  EXPECT_EQ(field(r.lines()[0], "created"), "true");
  EXPECT_EQ(field(r.lines()[1], "code"), "identity");
  EXPECT_EQ(field(r.lines()[1], "message"), "Unable to read the host certificate (PEM) from " + box.dir.file("junk.pem"));
  EXPECT_EQ(r.status, 3);

  // An identity that already exists is not announced.
  r = box.run({"stream", "--host", "h", "--identity-dir", id, "--server-cert", box.dir.file("absent.pem")});
  ASSERT_EQ(r.lines().size(), 1u);
  EXPECT_EQ(field(r.lines()[0], "message"), "Unable to read the host certificate (PEM) from " + box.dir.file("absent.pem"));

  // A partial identity folder ends the run before the certificate.
  const std::string partial = box.dir.file("partial");
  std::filesystem::create_directories(partial);
  tp_test::writeFile(partial + "/client.key", "x");
  r = box.run({"stream", "--host", "h", "--identity-dir", partial, "--server-cert", box.dir.file("absent.pem")});
  ASSERT_EQ(r.lines().size(), 1u);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(field(r.lines()[0], "message").find("is incomplete") != std::string::npos);
}

TEST(PlayerStream, StartingNamesTheHostAndOneFinalLineFollows)
{
  Sandbox box;
  const std::string cert = makeServerCert(box.dir);
  // Loopback ports where nothing listens: the probe reaches no one, and nothing leaves the
  // machine.
  const int base = test::free_base_port();
  const RunResult r = box.run({"stream", "--host", "127.0.0.1", "--http-port", std::to_string(base), "--https-port",
                               std::to_string(base - 5), "--identity-dir", box.dir.file("id"), "--server-cert", cert});
  const auto lines = r.lines();
  ASSERT_GE(lines.size(), 3u) << r.out << r.err;
  EXPECT_EQ(field(lines[0], "event"), "identity");
  EXPECT_EQ(tp_test::jq(lines[1], "[.event,.host,.https_port,.http_port,.app,.name] | map(tostring) | join(\" \")"),
            "starting 127.0.0.1 " + std::to_string(base - 5) + " " + std::to_string(base) + " Desktop 127.0.0.1");
  ASSERT_EQ(lines.size(), 3u);
  // Exactly one final line, and the process ends with the code it announces.
  EXPECT_EQ(field(lines[2], "event"), "error");
  EXPECT_EQ(field(lines[2], "exit_code"), std::to_string(r.status));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(field(lines[2], "code"), "host_unreachable");
  EXPECT_EQ(field(lines[2], "message"), "Unable to reach 127.0.0.1: Connection refused (Error 1)");
}

// A host that answers the server information with an HTTP status other than 200 (a proxy in
// its place, say, or a host too busy) was reached: the player reports its refusal, never that
// the host is out of reach.
TEST(PlayerStream, AHostThatAnswersWithAnHttpErrorIsNotOutOfReach)
{
  Sandbox box;
  const std::string cert = makeServerCert(box.dir);
  tp_test::GamestreamPeer peer("{\"tls\":true,\"cert\":" + tp_test::jsonString(cert) +
                               ",\"key\":" + tp_test::jsonString(box.dir.file("host.key")) +
                               ",\"statuses\":{\"/serverinfo\":\"503 Service Unavailable\"}}");
  ASSERT_GT(peer.port(), 0);
  const int base = test::free_base_port();
  const RunResult r = box.run({"stream", "--host", "127.0.0.1", "--http-port", std::to_string(base), "--https-port",
                               std::to_string(peer.port()), "--identity-dir", box.dir.file("id"), "--server-cert",
                               cert});
  const auto lines = r.lines();
  ASSERT_FALSE(lines.empty()) << r.out << r.err;
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(tp_test::jq(lines.back(), "[.event,.code,.exit_code] | map(tostring) | join(\" \")"),
            "error host_unreachable 4");
  const std::string message = field(lines.back(), "message");
  EXPECT_TRUE(message.starts_with("Host 127.0.0.1 returned an error: ")) << message;
  EXPECT_NE(message.find("Service Unavailable"), std::string::npos) << message;
  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u) << testing::PrintToString(requests);
  EXPECT_TRUE(requests[0].starts_with("/serverinfo?")) << requests[0];
}

// The desktop app passes the host's name as two words, `--name` and its value; on a display
// the GUI toolkit has options of the same word, and the player's own reading wins.
TEST(PlayerStream, TheNameOptionNamesTheHostOnADisplay)
{
  Sandbox box;
  const std::string cert = makeServerCert(box.dir);
  const int base = test::free_base_port();
  for (const auto& name : std::vector<std::vector<std::string>>{
           {"--name", "Den"}, {"--name", "Den of Wolves"}, {"-name", "Den"}, {"--name=Den of Wolves"}}) {
    std::vector<std::string> args = {"stream", "--host", "127.0.0.1", "--http-port", std::to_string(base),
                                     "--https-port", std::to_string(base - 5), "--identity-dir", box.dir.file("id"),
                                     "--server-cert", cert};
    args.insert(args.begin() + 1, name.begin(), name.end());
    const RunResult r = box.run(args);
    const std::string shown = name.back().substr(name.back().find('=') + 1);
    std::string starting;
    for (const std::string& line : r.lines()) {
      if (field(line, "event") == "starting") {
        starting = line;
      }
    }
    EXPECT_EQ(field(starting, "name"), shown) << name[0] << "\n" << r.out << r.err;
    EXPECT_EQ(r.status, 4) << name[0];
  }

  // The window shows it while the probe waits on a host that says nothing.
  tp_test::GamestreamPeer silent("{\"silent\":true}");
  ASSERT_GT(silent.port(), 0);
  const int pid = tp_test::spawn({k_Player, "stream", "--host", "127.0.0.1", "--https-port", std::to_string(silent.port()),
                                  "--name", "Den of Wolves", "--identity-dir", box.dir.file("id"), "--server-cert", cert},
                                 box.options(), box.dir.file("out"), box.dir.file("err"));
  const auto found = userDisplay().xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)});
  ASSERT_EQ(found.status, 0) << tp_test::readFile(box.dir.file("err"));
  const std::string window = found.output.substr(0, found.output.find('\n'));
  // The toolkit adds the application's display name after the window's own title.
  EXPECT_EQ(userDisplay().xdotool({"getwindowname", window}).output, "Den of Wolves — Kestrove — Kestrove Player\n");
  kill(pid, SIGINT);
  EXPECT_EQ(tp_test::waitForPlayer(pid, 30000, box.dir.file("out"), box.dir.file("err")), 0)
      << tp_test::readFile(box.dir.file("err"));
}

// --- the host probe against our engine -----------------------------------------------------

namespace {

const std::string k_NotPaired = "The host did not accept this Player over HTTPS: its client certificate is not paired "
                                "with the host, or the host's certificate differs from --server-cert";

// Our engine with two apps and a paired client, the player's identity folder holding that
// client, and the engine's certificate as a file for --server-cert.
struct ProbedEngine {
  Sandbox box;
  test::engine_host_t engine{TF_ENGINE_PATH};
  std::string identity = box.dir.file("paired");
  std::string serverCert = box.dir.file("engine.pem");

  bool start()
  {
    engine.pair_client();
    engine.set_apps_json(R"({"env":{},"apps":[{"name":"Desktop"},{"name":"Sketchpad"}]})");
    // The launch another client leaves pending must still be pending when the resume comes,
    // however slowly the runs before it go.
    engine.add_option("ping_timeout=600000");
    if (!engine.start()) {
      return false;
    }
    std::filesystem::create_directories(identity);
    std::filesystem::copy_file(engine.client_cert(), identity + "/client.pem");
    std::filesystem::copy_file(engine.client_key(), identity + "/client.key");
    tp_test::writeFile(serverCert, engine.server_cert_pem());
    return true;
  }

  RunResult stream(const std::string& identityDir, const std::string& cert, const std::string& app)
  {
    return box.run({"stream", "--host", "127.0.0.1", "--http-port", std::to_string(engine.http_port()), "--https-port",
                    std::to_string(engine.https_port()), "--app", app, "--identity-dir", identityDir, "--server-cert",
                    cert, "--name", "Den"});
  }

  // A GameStream request with the paired client's certificate, as another player would make it.
  std::string request(const std::string& pathAndQuery) const
  {
    return tp_test::run({"curl", "-sk", "--max-time", "60", "--cert", engine.client_cert().string(), "--key",
                         engine.client_key().string(),
                         "https://127.0.0.1:" + std::to_string(engine.https_port()) + pathAndQuery})
        .out;
  }
};

// The final line of a probe run: starting first, then the one error line.
void expectError(const RunResult& r, int exitCode, const std::string& code, const std::string& message)
{
  std::vector<std::string> lines = r.lines();
  if (!lines.empty() && field(lines[0], "event") == "identity") {
    lines.erase(lines.begin());
  }
  // Launch warnings follow the codecs the engine found when it started, which a loaded machine
  // can narrow (an encoder too slow for its first frame is left out); the outcome is what counts.
  std::erase_if(lines, [](const std::string& line) { return field(line, "event") == "warning"; });
  ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
  EXPECT_EQ(field(lines[0], "event"), "starting");
  EXPECT_EQ(field(lines[1], "event"), "error");
  EXPECT_EQ(field(lines[1], "code"), code);
  EXPECT_EQ(field(lines[1], "exit_code"), std::to_string(exitCode));
  EXPECT_EQ(field(lines[1], "message"), message);
  EXPECT_EQ(r.status, exitCode) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
}

} // namespace

TEST(PlayerProbe, EachOutcomeAgainstTheEngine)
{
  ProbedEngine host;
  ASSERT_TRUE(host.start()) << host.engine.output();

  expectError(host.stream(host.box.dir.file("fresh"), host.serverCert, "Desktop"), 5, "not_paired", k_NotPaired);
  expectError(host.stream(host.identity, makeServerCert(host.box.dir), "Desktop"), 5, "not_paired", k_NotPaired);
  expectError(host.stream(host.identity, host.serverCert, "Nope"), 6, "app_not_found",
              "App \"Nope\" is not on the host (available: Desktop, Sketchpad)");
  // Without the desktop app's lease the engine refuses the launch with its own message.
  expectError(host.stream(host.identity, host.serverCert, "desktop"), 7, "stream_start_failed",
              "Host returned error: Kestrove isn't open on the host PC. Open Kestrove there to share. (Error 503)");

  // Another app already streams from the engine.
  ASSERT_TRUE(host.engine.hold_lease()) << host.engine.output();
  std::smatch id;
  const std::string apps = host.request("/applist?uniqueid=0123456789ABCDEF&uuid=1");
  ASSERT_TRUE(std::regex_search(apps, id, std::regex("<AppTitle>Sketchpad</AppTitle><ID>(\\d+)</ID>"))) << apps;
  const std::string launch = host.request(
      "/launch?uniqueid=0123456789ABCDEF&uuid=2&appid=" + id[1].str() +
      "&mode=1280x720x60&additionalStates=1&sops=0&rikey=00112233445566778899aabbccddeeff&rikeyid=1"
      "&localAudioPlayMode=0&surroundAudioInfo=196610&remoteControllersBitmap=0&gcmap=0&gcpersist=0&corever=1");
  ASSERT_NE(launch.find("status_code=\"200\""), std::string::npos) << launch;
  expectError(host.stream(host.identity, host.serverCert, "Desktop"), 9, "host_busy",
              "The host is streaming another app (Sketchpad)");
  // The app that runs is resumed; the engine cannot prepare a stream for a player of its own.
  expectError(host.stream(host.identity, host.serverCert, "SKETCHPAD"), 7, "stream_start_failed",
              "Host returned error: The host could not prepare the stream. Try again. (Error 503)");
  host.request("/cancel?uniqueid=0123456789ABCDEF&uuid=3");
}

TEST(PlayerProbe, AQuitDuringTheProbeEndsWithQuitRequested)
{
  // A host that takes the connection and says nothing keeps the probe busy for five seconds.
  tp_test::GamestreamPeer silent("{\"silent\":true}");
  ASSERT_GT(silent.port(), 0);
  Sandbox box;
  const std::string cert = makeServerCert(box.dir);
  const int pid = tp_test::spawn({k_Player, "stream", "--host", "127.0.0.1", "--https-port", std::to_string(silent.port()),
                                  "--identity-dir", box.dir.file("id"), "--server-cert", cert},
                                 box.options(), box.dir.file("out"), box.dir.file("err"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (tp_test::readFile(box.dir.file("out")).find("\"starting\"") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  while (silent.connections() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(silent.connections(), 1);
  kill(pid, SIGINT);
  EXPECT_EQ(tp_test::waitForPlayer(pid, 30000, box.dir.file("out"), box.dir.file("err")), 0)
      << tp_test::readFile(box.dir.file("err"));
  RunResult r;
  r.out = tp_test::readFile(box.dir.file("out"));
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(field(lines[1], "event"), "starting");
  EXPECT_EQ(tp_test::jq(lines[2], "[.event,.reason,.exit_code] | map(tostring) | join(\" \")"),
            "ended quit_requested 0");
}

// --- GUI path: settings, log file, signals, window ---------------------------------------

// Waits until a file holds `text`.
bool waitForText(const std::string& path, const std::string& text, int timeoutMs)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (tp_test::readFile(path).find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(PlayerGui, PortableRunLogsToItsOwnOwnerOnlyFileAndQuitsOnSigint)
{
  Sandbox box;
  // Twelve older log files: the run keeps its own and the nine newest of them.
  for (int i = 0; i < 12; i++) {
    const std::string old = box.cwd + "/TallowfenPlayer-" + std::to_string(1000 + i) + ".log";
    tp_test::writeFile(old, "old\n");
    struct timeval times[2] = {{1000000 + i * 10, 0}, {1000000 + i * 10, 0}};
    utimes(old.c_str(), times);
  }

  const int pid = tp_test::spawn({k_Player}, box.options(), box.dir.file("out"), box.dir.file("err"));
  ASSERT_TRUE(waitForText(box.dir.file("err"), "Redirecting log output to ", 30000)) << tp_test::readFile(box.dir.file("err"));
  const std::string err = tp_test::readFile(box.dir.file("err"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Redirecting log output to (\\S+/TallowfenPlayer-(\\d+)\\.log)\n")));
  const std::string log = m[1];
  EXPECT_EQ(std::filesystem::path(log).parent_path(), std::filesystem::path(box.cwd));
  EXPECT_EQ(tp_test::fileMode(log), 0600);
  ASSERT_TRUE(waitForText(log, "Generated new unique ID", 30000)) << tp_test::readFile(log);

  kill(pid, SIGINT);
  EXPECT_EQ(tp_test::waitFor(pid, 30000), 0);
  EXPECT_EQ(tp_test::readFile(box.dir.file("out")), ""); // no status line without a command

  const std::string text = tp_test::readFile(log);
  EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)\\d\\d:\\d\\d:\\d\\d - SDL Info \\(0\\): Compiled with SDL \\d+\\.\\d+\\.\\d+\n")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\\d\\d:\\d\\d:\\d\\d - SDL Info \\(0\\): Running with SDL \\d+\\.\\d+\\.\\d+\n")));
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\\d\\d:\\d\\d:\\d\\d - Qt Info: Removing old log file: \"TallowfenPlayer-1000.log\"\n")));
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\\d\\d:\\d\\d:\\d\\d - SDL Info \\(0\\): Received signal: 2\n")));

  const auto logs = box.logFiles();
  EXPECT_EQ(logs.size(), 10u);
  for (int i = 0; i < 3; i++) {
    EXPECT_FALSE(std::filesystem::exists(box.cwd + "/TallowfenPlayer-" + std::to_string(1000 + i) + ".log"));
  }

  // Portable mode keeps the settings in an INI file in the working folder; the identity kept
  // there holds a private key, so the file is owner-only.
  const std::string ini = box.cwd + "/Tallowfen/Tallowfen Player.ini";
  ASSERT_TRUE(std::filesystem::exists(ini));
  EXPECT_EQ(tp_test::fileMode(ini), 0600);
  const std::string settings = tp_test::readFile(ini);
  EXPECT_NE(settings.find("key="), std::string::npos);
  EXPECT_NE(settings.find("uniqueid="), std::string::npos);
  // Nothing went to the user's own settings.
  EXPECT_FALSE(std::filesystem::exists(box.home + "/.config/Tallowfen"));
}

// A user's run (no portable.dat) logs into the user's own state folder, which it makes private,
// and keeps ten of the user's logs there.
TEST(PlayerGui, AUserRunLogsIntoItsOwnStateFolder)
{
  Sandbox box;
  std::filesystem::remove(box.cwd + "/portable.dat");
  RunOptions o = box.options();
  o.env.push_back({"XDG_STATE_HOME", ""});
  const std::string folder = box.home + "/.local/state/Tallowfen/Tallowfen Player";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  for (int i = 0; i < 11; i++) {
    const std::string old = folder + "/TallowfenPlayer-" + std::to_string(1000 + i) + ".log";
    tp_test::writeFile(old, "old\n");
    struct timeval times[2] = {{1000000 + i * 10, 0}, {1000000 + i * 10, 0}};
    utimes(old.c_str(), times);
  }

  const int pid = tp_test::spawn({k_Player}, o, box.dir.file("out"), box.dir.file("err"));
  ASSERT_TRUE(waitForText(box.dir.file("err"), "Redirecting log output to ", 30000)) << tp_test::readFile(box.dir.file("err"));
  std::smatch m;
  const std::string err = tp_test::readFile(box.dir.file("err"));
  ASSERT_TRUE(std::regex_search(err, m, std::regex("Redirecting log output to (.+/TallowfenPlayer-\\d+\\.log)\n"))) << err;
  const std::string log = m[1];
  EXPECT_EQ(std::filesystem::path(log).parent_path(), std::filesystem::path(folder));
  EXPECT_EQ(tp_test::fileMode(log), 0600);
  ASSERT_TRUE(waitForText(log, "Removing old log file: \"TallowfenPlayer-1000.log\"", 30000)) << tp_test::readFile(log);
  // The signal is the user's quit once the run handles it, by the time it has its identity.
  ASSERT_TRUE(waitForText(log, "Generated new unique ID", 30000)) << tp_test::readFile(log);
  kill(pid, SIGINT);
  EXPECT_EQ(tp_test::waitFor(pid, 30000), 0);
  // Eleven old ones and the new one: the two oldest go.
  EXPECT_FALSE(std::filesystem::exists(folder + "/TallowfenPlayer-1001.log"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/TallowfenPlayer-1002.log"));

  // A first run makes the folder, for the user alone; XDG_STATE_HOME moves it.
  Sandbox fresh;
  std::filesystem::remove(fresh.cwd + "/portable.dat");
  RunOptions f = fresh.options();
  f.env.push_back({"XDG_STATE_HOME", fresh.home + "/state"});
  const int again = tp_test::spawn({k_Player}, f, fresh.dir.file("out"), fresh.dir.file("err"));
  ASSERT_TRUE(waitForText(fresh.dir.file("err"), "Redirecting log output to ", 30000))
      << tp_test::readFile(fresh.dir.file("err"));
  const std::string freshErr = tp_test::readFile(fresh.dir.file("err"));
  std::smatch freshLog;
  ASSERT_TRUE(std::regex_search(freshErr, freshLog, std::regex("Redirecting log output to (.+/TallowfenPlayer-\\d+\\.log)\n")))
      << freshErr;
  EXPECT_EQ(std::filesystem::path(freshLog[1].str()).parent_path(),
            std::filesystem::path(fresh.home + "/state/Tallowfen/Tallowfen Player"));
  ASSERT_TRUE(waitForText(freshLog[1], "Generated new unique ID", 30000)) << tp_test::readFile(freshLog[1]);
  kill(again, SIGINT);
  EXPECT_EQ(tp_test::waitFor(again, 30000), 0);
  EXPECT_EQ(tp_test::fileMode(fresh.home + "/state/Tallowfen/Tallowfen Player"), 0700);
}

// With no command there is only the window; without a display the run ends at once with a
// clear error and leaves nothing behind: no log, no settings, no identity.
TEST(PlayerGui, WithoutACommandOrADisplayItEndsAndWritesNothing)
{
  Sandbox box;
  std::filesystem::remove(box.cwd + "/portable.dat");
  RunOptions o = box.options();
  o.env.push_back({"DISPLAY", ""});
  o.env.push_back({"XDG_STATE_HOME", ""});
  o.timeoutMs = 30000;
  const RunResult r = tp_test::run({k_Player}, o);
  ASSERT_EQ(r.lines().size(), 1u) << r.out << r.err;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(field(r.lines()[0], "code"), "bad_args");
  EXPECT_EQ(field(r.lines()[0], "message"), "No command and no display: nothing to do (see --help)");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.dir.path())) {
    const std::string path = entry.path().string();
    if (path.find("/home/.run") == std::string::npos && entry.path() != box.cwd && entry.path() != box.home) {
      written.push_back(path);
    }
  }
  EXPECT_TRUE(written.empty()) << written.front();
}

TEST(PlayerGui, AWindowThatCannotLoadEndsWithInternalError)
{
  // A copy of the program whose QML imports point nowhere cannot build its window.
  Sandbox box;
  const std::string copy = box.dir.file("bin/tallowfen-player");
  std::filesystem::create_directories(box.dir.file("bin"));
  std::filesystem::copy_file(k_Player, copy);
  tp_test::writeFile(box.dir.file("bin/qt.conf"), "[Paths]\nPlugins = " TP_QT_PLUGINS "\nQmlImports = " +
                                                    box.dir.file("nothing") + "\n");
  const RunResult r = tp_test::run({copy}, box.options());
  ASSERT_EQ(r.lines().size(), 1u) << r.out << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(field(r.lines()[0], "code"), "internal");
  EXPECT_EQ(field(r.lines()[0], "message"), "Unable to load the Player window");
}

TEST(PlayerGui, WithoutACommandTheWindowPointsToTheAppAndOkQuits)
{
  tf::testsupport::x_session_t x;
  ASSERT_TRUE(x.ok()) << x.error();
  Sandbox box;
  RunOptions o = box.options();
  o.env.push_back({"DISPLAY", x.display()});
  const int pid = tp_test::spawn({k_Player}, o, box.dir.file("out"), box.dir.file("err"));

  const auto found = x.xdotool({"search", "--sync", "--onlyvisible", "--name", "^Kestrove Player$"});
  ASSERT_EQ(found.status, 0) << tp_test::readFile(box.dir.file("err"));
  const std::string window = found.output.substr(0, found.output.find('\n'));
  EXPECT_EQ(x.xdotool({"getwindowname", window}).output, "Kestrove Player\n");
  const auto geometry = x.xdotool({"getwindowgeometry", window}).output;
  EXPECT_NE(geometry.find("Geometry: 520x300"), std::string::npos) << geometry;

  // Tab reaches the one control, the OK button; Space presses it.
  x.xdotool({"windowactivate", "--sync", window});
  x.xdotool({"key", "--delay", "100", "Tab", "space"});
  EXPECT_EQ(tp_test::waitFor(pid, 30000), 0) << tp_test::readFile(box.dir.file("err"));
}

} // namespace

// The status lines' members read in-process must print as jq prints them; what jq would print
// otherwise (numbers it rounds, objects, errors) is left to jq.
TEST(StatusFields, MemberPathsReadAsJqPrintsThem)
{
  const std::string line =
      R"({"event":"stats","fps":60,"big":9007199254740993,"neg":-7,"least":-9223372036854775808,"rate":1.50,"on":true,"none":null,)"
      R"("text":"tab\tline\nend \u00e9","caps":{"host":"7c9","effective":"1f","n":{"deep":3}},"list":[1,2],"event":"last"})";
  const std::vector<std::string> filters = {".event", ".fps", ".big", ".neg", ".least", ".rate", ".on", ".none", ".text",
                                            ".caps.host", ".caps.n.deep", ".caps.missing.more", ".missing",
                                            ".caps", ".list", ".text.more", ".fps.more", ".caps[\"host\"]"};
  for (const std::string& filter : filters) {
    EXPECT_EQ(tp_test::jq(line, filter), tp_test::jqProgram(line, filter)) << filter;
  }
  for (const std::string& text : {std::string("not json"), std::string(R"({"a":1} {"a":2})"), std::string("")}) {
    EXPECT_EQ(tp_test::jq(text, ".a"), tp_test::jqProgram(text, ".a")) << text;
  }
}
