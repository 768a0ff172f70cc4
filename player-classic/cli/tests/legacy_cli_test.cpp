// The legacy command line as users type it: "farrowick <action> …" through the test driver,
// which hands it to the legacy entry, on a private X display with a private home. Help and
// version on standard output with exit code 0; every error with the help of the parser that
// found it on standard error and exit code 1.

#include "kept_identity.h"
#include "legacy_run.h"
#include "player_run.h"
#include "support.h"

#include "x_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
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

// A run's portable folder (so settings and the log file stay there) and home in dir.
tp_test::RunOptions legacyOptions(const tp_test::TempDir& dir)
{
  const std::string cwd = dir.file("cwd");
  const std::string home = dir.file("home");
  std::filesystem::create_directories(cwd);
  std::filesystem::create_directories(home);
  tp_test::writeFile(cwd + "/portable.dat", "");
  tp_test::RunOptions options;
  options.cwd = cwd;
  options.env = tp_test::userEnv(home, userDisplay().display(), "");
  return options;
}

std::vector<std::string> legacyArgv(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {"farrowick"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// One run in a folder of its own.
RunResult runLegacy(const std::vector<std::string>& args)
{
  const tp_test::TempDir dir;
  const tp_test::RunOptions options = legacyOptions(dir);
  const tp_test::KeptIdentity identity(tp_test::KeptIdentity::Place::Store, tp_test::legacyStorePath(options.cwd));
  return tp_test::run(legacyArgv(args), options);
}

// Runs each command line, four at a time: every run starts a whole GUI process.
std::vector<RunResult> runAll(const std::vector<std::vector<std::string>>& commandLines)
{
  std::vector<RunResult> results(commandLines.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; w++) {
    workers.emplace_back([&] {
      for (size_t i = next++; i < commandLines.size(); i = next++) {
        results[i] = runLegacy(commandLines[i]);
      }
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  return results;
}

// Standard error without the log's own notice of where its lines go.
std::string errorText(const RunResult& r)
{
  const std::string notice = "Redirecting log output to ";
  std::string err = r.err;
  if (err.rfind(notice, 0) == 0) {
    err.erase(0, err.find('\n') + 1);
  }
  return err;
}

std::string shown(const std::vector<std::string>& args)
{
  std::string text = "farrowick";
  for (const auto& a : args) {
    text += " " + a;
  }
  return text;
}

const std::string k_StandardOptions = "Options:\n"
                                      "  -h, --help     Displays help on commandline options.\n"
                                      "  --help-all     Displays help including Qt specific options.\n"
                                      "  -v, --version  Displays version information.\n";

const std::string k_GlobalHelp = "Usage: farrowick [options] <action>\n"
                                 "\n"
                                 "Starts Farrowick normally if no arguments are given.\n"
                                 "\n"
                                 "Available actions:\n"
                                 "  list            List the available apps on a host\n"
                                 "  quit            Quit the currently running app\n"
                                 "  stream          Start streaming an app\n"
                                 "  pair            Pair a new host\n"
                                 "\n"
                                 "See 'farrowick <action> --help' for help of specific action.\n"
                                 "\n" +
                                 k_StandardOptions +
                                 "\n"
                                 "Arguments:\n"
                                 "  action         Action to execute\n";

const std::string k_QuitHelp = "Usage: farrowick [options] quit <host>\n"
                               "\n"
                               "Quit the currently running app on the given host.\n"
                               "\n" +
                               k_StandardOptions +
                               "\n"
                               "Arguments:\n"
                               "  quit           quit running app\n"
                               "  host           Host computer name, UUID, or IP address\n";

const std::string k_PairHelp = "Usage: farrowick [options] pair <host>\n"
                               "\n"
                               "Pair with the specified host.\n"
                               "\n" +
                               k_StandardOptions +
                               "  --pin <pin>    Specify 4 digit pairing PIN to use.\n"
                               "\n"
                               "Arguments:\n"
                               "  pair           pair host\n"
                               "  host           Host computer name, UUID, or IP address\n";

const std::string k_ListHelp = "Usage: farrowick [options] list <host>\n"
                               "\n"
                               "List the available apps on the given host.\n"
                               "\n" +
                               k_StandardOptions +
                               "  --csv          Use Print as CSV with additional information.\n"
                               "  --verbose      Use Displays additional information.\n"
                               "\n"
                               "Arguments:\n"
                               "  list           list available apps\n"
                               "  host           Host computer name, UUID, or IP address\n";

const std::string k_Version = "Tallowfen Player 6.2.0\n";

struct OutputCase {
  std::vector<std::string> args;
  std::string out;
};

TEST(LegacyCli, HelpAndVersionGoToStandardOutputWithExitZero)
{
  ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
  putDriverOnPath();
  const std::vector<OutputCase> cases = {
      {{"--help"}, k_GlobalHelp},
      {{"-help"}, k_GlobalHelp},
      {{"-h"}, k_GlobalHelp},
      // Help and version come before the unknown options.
      {{"--help", "--frobnicate"}, k_GlobalHelp},
      {{"--version"}, k_Version},
      {{"-version", "--frobnicate"}, k_Version},
      {{"-v"}, k_Version},
      {{"--help", "--version"}, k_GlobalHelp},
      {{"quit", "--help"}, k_QuitHelp},
      {{"QUIT", "-help", "h"}, k_QuitHelp},
      // Help is honoured before the host and the PIN are checked.
      {{"pair", "--help"}, k_PairHelp},
      {{"pair", "--help", "--pin", "12"}, k_PairHelp},
      {{"list", "-h", "--csv"}, k_ListHelp},
      {{"List", "--verbose", "--help"}, k_ListHelp},
      {{"list", "--version"}, k_Version},
      {{"pair", "h", "-v"}, k_Version},
  };
  std::vector<std::vector<std::string>> commandLines;
  for (const auto& c : cases) {
    commandLines.push_back(c.args);
  }
  const std::vector<RunResult> results = runAll(commandLines);
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(results[i].status, 0) << shown(cases[i].args) << "\n" << results[i].err;
    EXPECT_EQ(results[i].out, cases[i].out) << shown(cases[i].args);
    EXPECT_EQ(errorText(results[i]), "") << shown(cases[i].args);
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string message;
  const std::string* help;
};

TEST(LegacyCli, EachErrorComesWithTheHelpOfItsParserOnStandardErrorAndExitOne)
{
  ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
  putDriverOnPath();
  const std::vector<ErrorCase> cases = {
      // With a positional argument the global parser leaves help to the action, and there is
      // none.
      {{"--help", "foo"}, "Invalid action", &k_GlobalHelp},
      {{"foo", "bar"}, "Invalid action", &k_GlobalHelp},
      {{"--frobnicate"}, "Unknown options: frobnicate", &k_GlobalHelp},
      {{"--frobnicate", "-zap"}, "Unknown options: frobnicate, zap", &k_GlobalHelp},
      {{"quit"}, "Host not provided", &k_QuitHelp},
      // The toolkit's errors come before help in the action parsers.
      {{"Quit", "--bogus", "--help"}, "Unknown option 'bogus'.", &k_QuitHelp},
      {{"list", "h", "--bogus"}, "Unknown option 'bogus'.", &k_ListHelp},
      {{"list", "h", "--Csv"}, "Unknown option 'Csv'.", &k_ListHelp},
      {{"list", "h", "--csv=yes"}, "Unexpected value after '--csv'.", &k_ListHelp},
      {{"list", "--csv"}, "Host not provided", &k_ListHelp},
      {{"pair", "h", "--pin"}, "Missing value after '--pin'.", &k_PairHelp},
      {{"pair", "--pin", "1234"}, "Host not provided", &k_PairHelp},
      {{"pair", "h", "--pin", "123"}, "PIN must be 4 digits", &k_PairHelp},
      {{"pair", "h", "-pin", "12345"}, "PIN must be 4 digits", &k_PairHelp},
      // The last of a repeated option counts.
      {{"pair", "h", "--pin", "1234", "--pin", "12"}, "PIN must be 4 digits", &k_PairHelp},
  };
  std::vector<std::vector<std::string>> commandLines;
  for (const auto& c : cases) {
    commandLines.push_back(c.args);
  }
  const std::vector<RunResult> results = runAll(commandLines);
  // The error and its help are all of standard error: nothing of the log comes before them.
  for (size_t i = 0; i < cases.size(); i++) {
    EXPECT_EQ(results[i].status, 1) << shown(cases[i].args) << "\n" << results[i].err;
    EXPECT_EQ(results[i].out, "") << shown(cases[i].args);
    EXPECT_EQ(results[i].err, cases[i].message + "\n\n" + *cases[i].help) << shown(cases[i].args);
  }

  // Nor the log's lines when its file cannot be made (a file of each name it could take for
  // the next minutes is there already) and they stay on standard error.
  const tp_test::TempDir dir;
  const tp_test::RunOptions options = legacyOptions(dir);
  const long now = static_cast<long>(std::time(nullptr));
  for (long t = now - 5; t < now + 300; t++) {
    tp_test::writeFile(options.cwd + "/TallowfenPlayer-" + std::to_string(t) + ".log", "");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"foo", "bar"}, {"quit"}}) {
    const RunResult r = tp_test::run(legacyArgv(args), options);
    EXPECT_EQ(r.status, 1) << shown(args);
    EXPECT_EQ(r.err, (args[0] == "foo" ? "Invalid action\n\n" + k_GlobalHelp : "Host not provided\n\n" + k_QuitHelp))
        << shown(args);
  }
}

TEST(LegacyCli, AcceptedCommandLinesPrintNothing)
{
  ASSERT_TRUE(userDisplay().ok()) << userDisplay().error();
  putDriverOnPath();
  // Without arguments the main window opens and stays, as does the pair page until its dialog
  // is closed, and list prints the host's apps: the window, pair and list tests read their
  // output, and the quit tests that of the quit page.
  // A window that stays until the user ends the program: a terminate request ends it with 0.
  const std::vector<std::vector<std::string>> windowLines = {
      {"h", "quit"},
  };
  for (const auto& args : windowLines) {
    const tp_test::TempDir dir;
    const int pid = tp_test::spawn(legacyArgv(args), legacyOptions(dir), dir.file("out"), dir.file("err"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(pid, SIGTERM);
    EXPECT_EQ(tp_test::waitFor(pid, 30000), 0) << shown(args);
    RunResult r;
    r.out = tp_test::readFile(dir.file("out"));
    r.err = tp_test::readFile(dir.file("err"));
    EXPECT_EQ(r.out, "") << shown(args);
    EXPECT_EQ(errorText(r), "") << shown(args);
  }
}

TEST(LegacyCli, TheLegacyEntryIsPartOfThePlayerProgram)
{
  const RunResult r =
      tp_test::run({"sh", "-c", "nm -C \"$0\" | grep -F ' T legacy::run(int, char**)'", TP_PLAYER_BIN});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines().size(), 1u) << r.out;
}

} // namespace
