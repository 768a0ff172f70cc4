// "farrowick stream …" as users type it, through the test driver on a private X display, in a
// portable folder whose hand-written store must keep its bytes: the help and version, the
// errors with the stream help and exit code 1, and the warnings that let a parse go on.

#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "x_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using tp_test::RunResult;

const tf::testsupport::x_session_t& userDisplay()
{
  static tf::testsupport::x_session_t x;
  return x;
}

// "farrowick" is found on PATH, as a user starts it, so the help names it so.
using tp_test::putDriverOnPath;

const std::string k_Store = "[General]\n"
                            "fps=30\n"
                            "width=2560\n"
                            "height=1440\n"
                            "bitrate=12345\n";

const std::string k_FpsWarning = "Warning: FPS is out of the supported range (10 - 480 FPS). Performance may suffer!\n";

std::string streamHelp()
{
  std::string text = tp_test::readFile(TP_STREAM_HELP_FILE);
  const std::string placeholder = "PROGRAM";
  text.replace(text.find(placeholder), placeholder.size(), "farrowick");
  return text;
}

// Each run in a portable folder of its own (the log file of a run is named by the second it
// started in), its store a copy of one in which an accepted run has made the settings identity,
// so that what a stream command line does to the store shows on its own.
class StreamCli : public testing::Test {
protected:
  struct Run {
    RunResult result;
    std::string store; // the store's bytes afterwards
  };

  void SetUp() override
  {
    ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
    putDriverOnPath();
    m_StoreText = k_Store;
    const Run first = runUntilShown({"stream", "h", "a"}, "Establishing connection to PC...");
    ASSERT_EQ(first.result.status, 0) << first.result.err;
    // A comment of our own on top, which any later rewrite of the store would lose.
    m_StoreText = "; kept as written\n" + first.store;
  }

  Run run(const std::vector<std::string>& args) { return run(args, m_StoreText); }

  Run run(const std::vector<std::string>& args, const std::string& store)
  {
    const Prepared p = prepare(args, store);
    Run r{tp_test::run(p.argv, p.options), ""};
    return finish(r, p);
  }

  // An accepted stream line opens its page and stays until the user ends the program: the run
  // is ended by a terminate request once the window shows the page's text, which ends it with 0.
  Run runUntilShown(const std::vector<std::string>& args, const std::string& pageText)
  {
    Prepared p = prepare(args, m_StoreText);
    const std::string report = p.cwd + "-window";
    p.options.env.emplace_back("TP_WINDOW_REPORT", report);
    Run r{};
    const int pid = tp_test::spawn(p.argv, p.options, p.cwd + "-out", p.cwd + "-err");
    if (pid <= 0) {
      ADD_FAILURE() << "cannot start farrowick";
      return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto showing = [&] { return tp_test::readFile(report).find(pageText) != std::string::npos; };
    while (!showing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(showing()) << "the window never showed \"" << pageText << "\"";
    kill(pid, SIGTERM);
    r.result.status = tp_test::waitFor(pid, 30000);
    r.result.out = tp_test::readFile(p.cwd + "-out");
    r.result.err = tp_test::readFile(p.cwd + "-err");
    return finish(r, p);
  }

  struct Prepared {
    std::string cwd;
    std::string storeFile;
    std::vector<std::string> argv;
    tp_test::RunOptions options;
  };

  Prepared prepare(const std::vector<std::string>& args, const std::string& store)
  {
    Prepared p;
    p.cwd = m_Dir.file("run-" + std::to_string(m_Runs++));
    const std::string home = p.cwd + "-home";
    p.storeFile = p.cwd + "/Tallowfen/Tallowfen Player.ini";
    std::filesystem::create_directories(p.cwd + "/Tallowfen");
    std::filesystem::create_directories(home);
    tp_test::writeFile(p.cwd + "/portable.dat", "");
    tp_test::writeFile(p.storeFile, store);
    p.options.cwd = p.cwd;
    p.options.env = tp_test::userEnv(home, userDisplay().display(), "");
    p.argv = {"farrowick"};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    return p;
  }

  Run finish(Run r, const Prepared& p)
  {
    // The log's own notice of where its lines go, after what the parser wrote, on an accepted
    // line; none comes with an error.
    const std::string notice = "Redirecting log output to ";
    const size_t at = r.result.err.find(notice);
    if (r.result.status == 0 && at != std::string::npos && (at == 0 || r.result.err[at - 1] == '\n')) {
      r.result.err.erase(at, r.result.err.find('\n', at) + 1 - at);
    }
    r.store = tp_test::readFile(p.storeFile);
    return r;
  }

  tp_test::TempDir m_Dir;
  int m_Runs = 0;
  std::string m_StoreText;
};

std::string shown(const std::vector<std::string>& args)
{
  std::string text = "farrowick";
  for (const auto& a : args) {
    text += " " + a;
  }
  return text;
}

TEST_F(StreamCli, HelpAndVersionOnStandardOutputWithExitZero)
{
  const std::string version = "Tallowfen Player 6.2.0\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"stream", "--help"}, streamHelp()},
      {{"STREAM", "h", "a", "-help", "--fps", "60"}, streamHelp()},
      {{"stream", "--version"}, version},
  };
  for (const auto& [args, out] : cases) {
    const Run r = run(args);
    EXPECT_EQ(r.result.status, 0) << shown(args) << "\n" << r.result.err;
    EXPECT_EQ(r.result.out, out) << shown(args);
    EXPECT_EQ(r.result.err, "") << shown(args);
    EXPECT_EQ(r.store, m_StoreText) << shown(args);
  }
}

TEST_F(StreamCli, ErrorsComeWithTheStreamHelpAndExitOneLeavingTheStoreAsItWas)
{
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"stream"}, "Host not provided"},
      {{"stream", "h", "--fps", "5", "--no-vsync"}, k_FpsWarning + "App not provided"},
      {{"stream", "h", "a", "--resolution", "0x0"}, "Invalid resolution format: 0x0"},
      {{"stream", "h", "a", "--1080", "--resolution", "1920x0"}, "Invalid resolution format: 1920x0"},
      {{"stream", "h", "a", "--packet-size", "1023"}, "Packet size must be greater than 1024 bytes"},
      {{"stream", "h", "a", "--video-codec", "vp9"}, "Invalid video-codec choice: vp9"},
      {{"stream", "--fps", "x", "--help"}, "Invalid fps value: x"},
      {{"stream", "h", "a", "--4k"}, "Unknown option '4k'."},
  };
  const std::string help = streamHelp();
  for (const Case& c : cases) {
    const Run r = run(c.args);
    EXPECT_EQ(r.result.status, 1) << shown(c.args) << "\n" << r.result.err;
    EXPECT_EQ(r.result.out, "") << shown(c.args);
    EXPECT_EQ(r.result.err, c.err + "\n\n" + help) << shown(c.args);
    EXPECT_EQ(r.store, m_StoreText) << shown(c.args);
  }
}

// A command line the parser accepts goes on past it to the stream page, which looks for the
// host; its overrides never reach the store.
TEST_F(StreamCli, AnAcceptedCommandLineWarnsAndLeavesTheStoreAsItWas)
{
  const std::vector<std::string> args = {"stream",     "h",     "Big Desktop",    "--4K",     "--fps",         "5",
                                         "--no-vsync", "--hdr", "--display-mode", "windowed", "--packet-size", "1024"};
  const Run r = runUntilShown(args, "Establishing connection to PC...");
  EXPECT_EQ(r.result.status, 0);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(r.result.err, k_FpsWarning);
  EXPECT_EQ(r.store, m_StoreText);
}

} // namespace
