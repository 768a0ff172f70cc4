// scripts/run as users run it, from the repository's folder with a fresh home folder and a
// login's environment: the README's commands for a machine without a desktop, taken from the
// README itself, bring the app up hosting on a virtual display and stop on Ctrl-C; started on a
// desktop, scripts/run prints the address of the engine's administration page once it answers;
// and that address follows the engine's configuration file.

#include "child_process.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <pwd.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path source_dir = TF_SOURCE_DIR;
// The bundle is built already; the sanitized app and engine start slowly on a busy machine.
constexpr auto build_and_start = 5min;

// The indented block that follows the README's line holding `marker`, without its indent.
std::string readme_block(const std::string& marker) {
  std::istringstream lines{test::read_text(source_dir / "README.md")};
  std::string line;
  std::size_t marker_indent = std::string::npos;
  while (std::getline(lines, line)) {
    if (line.find(marker) != std::string::npos) {
      marker_indent = line.find_first_not_of(' ');
      break;
    }
  }
  if (marker_indent == std::string::npos) {
    return {};
  }
  while (std::getline(lines, line) && !line.empty()) {
  }
  std::string block;
  std::size_t indent = std::string::npos;
  while (std::getline(lines, line) && !line.empty()) {
    const auto first = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      // A code block sits four columns deeper than the text it belongs to.
      if (first == std::string::npos || first < marker_indent + 4) {
        return {};
      }
      indent = first;
    }
    if (first == std::string::npos || first < indent) {
      break;
    }
    block += line.substr(indent) + "\n";
  }
  return block;
}

// A fresh home folder whose engine settings keep it on loopback and on free ports.
struct home_t {
  test::temp_dir_t dir;
  int base = test::free_base_port();

  home_t() {
    fs::create_directories(dir.path() / ".config" / "brindlow");
    std::ofstream(dir.path() / ".config" / "brindlow" / "brindlow.conf")
        << "port = " << base << "\nbind_address = 127.0.0.1\n";
  }
  std::string admin_address() const { return "https://127.0.0.1:" + std::to_string(base + 1); }
  std::string serverinfo_address() const {
    return "http://127.0.0.1:" + std::to_string(base) + "/serverinfo";
  }
  // The app's own log, wherever its state folder is.
  std::string app_log() const {
    std::error_code error;
    for (fs::recursive_directory_iterator it{dir.path(), error}, end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() == "Kestrove.log") {
        return test::read_text(it->path());
      }
    }
    return {};
  }
};

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result += c == '\'' ? std::string{"'\\''"} : std::string{c};
  }
  return result + "'";
}

bool group_gone(pid_t group) {
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

// A run and all it started, killed when the test leaves early.
struct user_run_t {
  std::unique_ptr<test::child_process_t> child;

  test::child_process_t* operator->() const { return child.get(); }
  test::child_process_t& operator*() const { return *child; }
  ~user_run_t() {
    if (child && !group_gone(child->pid())) {
      ::kill(-child->pid(), SIGKILL);
    }
  }
};

// `script` run by bash from the repository's folder in a session of its own (so that Ctrl-C
// can reach all it starts, as a terminal's would) with a login's environment and `home`.
// The bundle of this build, which scripts/run then runs as it is (building another one would
// double the time of the whole test run), as a linked copy of its own, so that the app's
// other runs do not take its engine for a stray.
struct this_build_t {
  test::bundle_copy_t copy{fs::path{TF_TEST_BUILD_DIR} / "Kestrove.app"};
  std::string env() const { return "TF_RUN_BUILD=" + copy.folder().string(); }
};

user_run_t run_as_user(const home_t& home, const std::string& script,
                       const std::vector<std::string>& extra_env, const fs::path& output) {
  std::vector<std::string> args{"env", "-i"};
  const char* path = std::getenv("PATH");
  args.push_back(std::string{"PATH="} + (path ? path : "/usr/bin:/bin"));
  args.push_back("HOME=" + home.dir.path().string());
  // Its own temporary folder, so that what the run leaves there goes with the home folder.
  fs::create_directories(home.dir.path() / "tmp");
  args.push_back("TMPDIR=" + (home.dir.path() / "tmp").string());
  const passwd* user = ::getpwuid(::geteuid());
  const std::string name = user != nullptr ? user->pw_name : "root";
  args.push_back("USER=" + name);
  args.push_back("LOGNAME=" + name);
  args.push_back("LANG=C.UTF-8");
  args.insert(args.end(), extra_env.begin(), extra_env.end());
  args.insert(args.end(), {"bash", "-c", "cd " + quoted(source_dir.string()) + "\n" + script});
  return {std::make_unique<test::child_process_t>("/usr/bin/setsid", args,
                                                  std::vector<std::string>{}, output)};
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(500ms);
  }
  return true;
}

std::string http_code(const std::string& url) {
  return test::shell_output("curl -sk -o /dev/null --max-time 5 -w '%{http_code}' " + quoted(url) +
                            " 2>/dev/null");
}

// Ctrl-C to everything the run started, as a terminal sends it: all of it ends by itself (the
// app, its engine, and around them the bus and the virtual display, whose ends race the app's
// own, so its exit status is theirs), nothing is left behind and the engine no longer answers.
void stop_with_ctrl_c(test::child_process_t& run, const home_t& home) {
  ::kill(-run.pid(), SIGINT);
  // The app and its engine stop: the session ends at once, and every process of the run is
  // gone within the same two minutes. Quiet, all of it takes two seconds; under a full run's
  // load the app's own end (a sanitized program's, its engine killed 5 s after it was asked to
  // stop) took over thirty.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  ASSERT_TRUE(run.wait(120s).has_value()) << run.output();
  EXPECT_TRUE(eventually([&] { return group_gone(run.pid()); },
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())))
      << test::shell_output("ps -o pid,stat,etime,time,wchan:20,comm -g " + std::to_string(run.pid()));
  if (!group_gone(run.pid())) {
    ::kill(-run.pid(), SIGKILL);
  }
  EXPECT_EQ(http_code(home.serverinfo_address()), "000");
}

TEST(ReadmeWithoutADesktop, CommandsHostWithTheAppOnAVirtualDisplayAndStopOnCtrlC) {
  const std::string commands = readme_block("On a machine without a desktop");
  ASSERT_FALSE(commands.empty()) << "no command block follows the README's line";
  home_t home;
  const this_build_t build;
  const auto run = run_as_user(home, commands, {build.env()}, home.dir.path() / "run.out");

  // The app comes up hosting: the engine it started answers players and the app holds its lease.
  EXPECT_TRUE(eventually(
      [&] {
        return test::shell_output("curl -s --max-time 5 " + quoted(home.serverinfo_address()))
                   .find("status_code=\"200\"") != std::string::npos;
      },
      build_and_start))
      << run->output() << home.app_log();
  EXPECT_TRUE(eventually([&] { return test::contains(home.app_log(), "app lease: Held"); }, 60s))
      << run->output() << home.app_log();

  stop_with_ctrl_c(*run, home);
}

TEST(RunScript, PrintsTheEngineAdministrationPageOnceItAnswers) {
  tf::testsupport::x_session_t x;
  ASSERT_TRUE(x.ok()) << x.error();
  home_t home;
  const this_build_t build;
  const auto run = run_as_user(home, "exec dbus-run-session -- scripts/run\n",
                               {"DISPLAY=" + x.display(), build.env()}, home.dir.path() / "run.out");

  // Hosting first (the build may take long), then the line, which follows the page's answer.
  ASSERT_TRUE(eventually([&] { return test::contains(home.app_log(), "app lease: Held"); },
                         build_and_start))
      << run->output() << home.app_log();
  const std::string line = "The engine's administration page: " + home.admin_address() + "\n";
  ASSERT_TRUE(run->wait_for_output(line, 60s)) << run->output() << home.app_log();
  // Printed once the page answers, so it answers now.
  const std::string code = http_code(home.admin_address() + "/");
  EXPECT_NE(code, "000") << code;
  EXPECT_FALSE(code.empty());

  stop_with_ctrl_c(*run, home);
}

// What the engine the app starts reads from brindlow.conf, and the address that gives.
struct config_case_t {
  const char* name;
  const char* config; // nullptr: no file
  const char* address;
};

void PrintTo(const config_case_t& c, std::ostream* os) {
  *os << c.name;
}

class AdminPage : public testing::TestWithParam<config_case_t> {};

TEST_P(AdminPage, AddressFollowsTheEngineConfiguration) {
  test::temp_dir_t home;
  if (GetParam().config != nullptr) {
    fs::create_directories(home.path() / ".config" / "brindlow");
    std::ofstream(home.path() / ".config" / "brindlow" / "brindlow.conf") << GetParam().config;
  }
  const auto output = home.path() / "out";
  test::child_process_t run{(source_dir / "scripts" / "admin-page").string(),
                            {},
                            {"HOME=" + home.path().string()},
                            output};
  ASSERT_EQ(run.wait(30s), 0) << run.output();
  EXPECT_EQ(run.output(), std::string{GetParam().address} + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Configs, AdminPage,
    testing::Values(
        config_case_t{"NoFile", nullptr, "https://localhost:47990"},
        config_case_t{"EmptyFile", "", "https://localhost:47990"},
        config_case_t{"BasePort", "port = 48100\n", "https://localhost:48101"},
        config_case_t{"FirstLineCounts", "port = 48100\nport = 48200\n",
                      "https://localhost:48101"},
        config_case_t{"CommentsAndBlankValues", "# port = 1\nport =\nport = 48100 # mine\n",
                      "https://localhost:48101"},
        config_case_t{"QuotedPort", "port = \"48100\"\r\n", "https://localhost:48101"},
        config_case_t{"PortBelowRange", "port = 1000\n", "https://localhost:47990"},
        config_case_t{"PortAboveRange", "port = 65515\n", "https://localhost:47990"},
        config_case_t{"BindV4", "bind_address = 127.0.0.1\nport = 50000\n",
                      "https://127.0.0.1:50001"},
        config_case_t{"BindV6", "bind_address = ::1\n", "https://[::1]:47990"},
        config_case_t{"BindMappedV4", "bind_address = ::ffff:127.0.0.1\n",
                      "https://127.0.0.1:47990"}),
    [](const auto& info) { return std::string{info.param.name}; });

} // namespace
