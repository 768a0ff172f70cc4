// The system tool stand-ins run as programs: a property list's values, the system version of
// the process information stand-in, and loaded jobs only where a test scripted them.

#include "SystemTools/SystemTools.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct run_t {
  int status = -1;
  std::string output; // standard output and error
};

run_t run(const std::string& system_path, const std::vector<std::string>& args,
          const std::vector<std::string>& env, const fs::path& folder) {
  static int count = 0;
  test::child_process_t child(macsim_system_tool(system_path), args, env,
                              folder / ("run" + std::to_string(++count) + ".out"));
  run_t result;
  result.status = child.wait(10s).value_or(-1);
  result.output = child.output();
  return result;
}

TEST(MacsimSystemTools, ToolsAreFoundByTheirSystemNames) {
  EXPECT_EQ(fs::path(macsim_system_tool("/usr/bin/plutil")).filename(), "plutil");
  EXPECT_EQ(fs::path(macsim_system_tool("/bin/launchctl")).filename(), "launchctl");
  EXPECT_TRUE(fs::exists(macsim_system_tool("/usr/bin/sw_vers")));
}

TEST(MacsimSystemTools, PlutilExtractsTopLevelValues) {
  test::temp_dir_t dir;
  const auto plist = dir.path() / "Info.plist";
  std::ofstream(plist) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Nested</key>
  <dict><key>LSMinimumSystemVersion</key><string>99.0</string></dict>
  <key>LSMinimumSystemVersion</key>
  <string>13.0</string>
  <key>Count</key><integer>7</integer>
  <key>Flag</key><true/>
  <key>Escaped</key><string>a &amp; b</string>
</dict>
</plist>
)";
  std::ofstream(dir.path() / "broken.plist") << "<plist><dict><key>A</key><string>1</dict>";
  const struct {
    const char* key;
    const char* file;
    int status;
    const char* output;
  } cases[] = {
      {"LSMinimumSystemVersion", "Info.plist", 0, "13.0\n"},
      {"Count", "Info.plist", 0, "7\n"},
      {"Flag", "Info.plist", 0, "true\n"},
      {"Escaped", "Info.plist", 0, "a & b\n"},
      {"Missing", "Info.plist", 1, "no value at the key path Missing"},
      {"Nested", "Info.plist", 1, "is not a plain value"},
      {"A", "broken.plist", 1, "not a property list"},
      {"A", "absent.plist", 1, "absent.plist"},
  };
  for (const auto& c : cases) {
    const auto result =
        run("/usr/bin/plutil",
            {"-extract", c.key, "raw", "-o", "-", (dir.path() / c.file).string()}, {}, dir.path());
    EXPECT_EQ(result.status, c.status) << c.key << " " << c.file;
    EXPECT_TRUE(test::contains(result.output, c.output)) << c.key << ": " << result.output;
  }
  EXPECT_EQ(run("/usr/bin/plutil", {"-lint"}, {}, dir.path()).status, 1);
}

TEST(MacsimSystemTools, SwVersReportsTheProcessInformationVersion) {
  test::temp_dir_t dir;
  const struct {
    const char* variable;
    const char* version;
  } cases[] = {{"", "14.0\n"}, {"13.6.1", "13.6.1\n"}, {"15", "15.0\n"}, {"junk", "14.0\n"}};
  for (const auto& c : cases) {
    const auto result = run("/usr/bin/sw_vers", {"-productVersion"},
                            {std::string{"TALLOWFEN_MACSIM_OS_VERSION="} + c.variable}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.ends_with(c.version)) << c.variable << ": " << result.output;
  }
  EXPECT_EQ(run("/usr/bin/sw_vers", {"-bogus"}, {}, dir.path()).status, 1);
}

TEST(MacsimSystemTools, LaunchctlKnowsOnlyScriptedJobs) {
  test::temp_dir_t dir;
  const std::string target = "gui/501/dev.example.agent";
  EXPECT_EQ(run("/bin/launchctl", {"print", target}, {"TALLOWFEN_MACSIM_LAUNCHD_JOBS="}, dir.path())
                .status,
            113);

  const auto jobs = dir.path() / "jobs";
  std::ofstream(jobs) << "gui/501/other\n" << target << "\n";
  const std::vector<std::string> env{"TALLOWFEN_MACSIM_LAUNCHD_JOBS=" + jobs.string()};
  EXPECT_EQ(run("/bin/launchctl", {"print", target}, env, dir.path()).status, 0);
  EXPECT_EQ(run("/bin/launchctl", {"bootout", target}, env, dir.path()).status, 0);
  EXPECT_EQ(test::read_text(jobs), "gui/501/other\n");
  EXPECT_EQ(run("/bin/launchctl", {"print", target}, env, dir.path()).status, 113);
  EXPECT_EQ(run("/bin/launchctl", {"bootout", target}, env, dir.path()).status, 113);
  EXPECT_EQ(run("/bin/launchctl", {"kickstart", target}, env, dir.path()).status, 64);
}

TEST(MacsimSystemTools, SysctlDescribesThisComputer) {
  test::temp_dir_t dir;
  const auto result = run("/usr/sbin/sysctl",
                          {"-n", "hw.model", "machdep.cpu.brand_string", "kern.osversion"}, {},
                          dir.path());
  EXPECT_EQ(result.status, 0);
  const auto cpu = test::shell_output(
      "sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1");
  const auto model = test::shell_output(
      "cat /sys/class/dmi/id/product_name 2>/dev/null | grep . || uname -m");
  EXPECT_EQ(result.output, model + cpu + test::shell_output("uname -r")) << result.output;

  const auto named = run("/usr/sbin/sysctl", {"kern.osversion"}, {}, dir.path());
  EXPECT_EQ(named.output, "kern.osversion: " + test::shell_output("uname -r"));
  const auto unknown = run("/usr/sbin/sysctl", {"-n", "kern.nothing"}, {}, dir.path());
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(test::contains(unknown.output, "kern.nothing")) << unknown.output;
}

} // namespace
