// The budget memory file: what is taken from it, how it is written (compact, sorted keys,
// through ".tmp" and a rename, at most once per 30 s unless forced) and what a bad file or a
// failed write does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "budget/stream_budget.h"
#include "budget_test_support.h"
#include "testing/log_capture.h"

namespace budget_memory_test {

using namespace stream_budget;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int warning_level = 3;

memory_t full_memory() {
  memory_t m;
  m.measured_kbps = 12000;
  m.measured_at = 1700000000;
  m.measured_source = source_e::congestion;
  m.lower_kbps = 9000;
  m.lower_at = 1700000100;
  m.lower_source = source_e::throughput;
  m.recover_kbps = 30000;
  return m;
}

TEST(StreamBudgetMemory, ReadingTheText) {
  struct case_t {
    const char* name;
    const char* text;
    std::optional<int> measured;
    source_e measured_source;
    std::optional<int> lower;
    std::optional<int> recover;
    bool error;
  };
  const case_t cases[] = {
      {"everything",
       R"({"lower_at":5,"lower_kbps":9000,"lower_source":"probe","measured_at":7,)"
       R"("measured_kbps":12000,"measured_source":"throughput","recover_kbps":20000,"version":1})",
       12000, source_e::throughput, 9000, 20000, false},
      {"another version", R"({"version":2,"measured_kbps":12000,"measured_at":7})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"no version", R"({"measured_kbps":12000,"measured_at":7})", std::nullopt, source_e::none,
       std::nullopt, std::nullopt, false},
      {"a zero measurement", R"({"version":1,"measured_kbps":0,"measured_at":7})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a measurement without its time", R"({"version":1,"measured_kbps":12000})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a real measurement", R"({"version":1,"measured_kbps":12000.0,"measured_at":7})",
       std::nullopt, source_e::none, std::nullopt, std::nullopt, false},
      {"a real time", R"({"version":1,"measured_kbps":12000,"measured_at":7.5})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"too large", R"({"version":1,"measured_kbps":10000001,"measured_at":7})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"largest", R"({"version":1,"measured_kbps":10000000,"measured_at":7})", 10000000,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a huge time", R"({"version":1,"measured_kbps":5,"measured_at":18446744073709551615})",
       std::nullopt, source_e::none, std::nullopt, std::nullopt, false},
      {"recovery without a measurement", R"({"version":1,"recover_kbps":20000})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"an unknown source",
       R"({"version":1,"measured_kbps":12000,"measured_at":7,"measured_source":"guess"})", 12000,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a source that is no text",
       R"({"version":1,"measured_kbps":12000,"measured_at":7,"measured_source":3})", 12000,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a string kbps", R"({"version":1,"lower_kbps":"9000","lower_at":7})", std::nullopt,
       source_e::none, std::nullopt, std::nullopt, false},
      {"a lower bound only", R"({"version":1,"lower_kbps":9000,"lower_at":7})", std::nullopt,
       source_e::none, 9000, std::nullopt, false},
      {"an array", R"([1,2,3])", std::nullopt, source_e::none, std::nullopt, std::nullopt, false},
      {"a string version", R"({"version":"1","measured_kbps":12000,"measured_at":7})",
       std::nullopt, source_e::none, std::nullopt, std::nullopt, false},
      {"not JSON", "{\"version\":1,", std::nullopt, source_e::none, std::nullopt, std::nullopt,
       true},
      {"empty", "", std::nullopt, source_e::none, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_memory_text(c.text);
    EXPECT_EQ(read.memory.measured_kbps, c.measured);
    EXPECT_EQ(read.memory.measured_source, c.measured_source);
    EXPECT_EQ(read.memory.lower_kbps, c.lower);
    EXPECT_EQ(read.memory.recover_kbps, c.recover);
    EXPECT_EQ(!read.error.empty(), c.error);
    if (!c.measured) {
      EXPECT_EQ(read.memory.measured_at, 0);
    }
  }
}

TEST(StreamBudgetMemory, WrittenCompactWithSortedKeys) {
  EXPECT_EQ(memory_t{}.to_json().dump(),
            R"({"lower_at":0,"lower_kbps":null,"lower_source":"","measured_at":0,)"
            R"("measured_kbps":null,"measured_source":"","recover_kbps":null,"version":1})");
  EXPECT_EQ(full_memory().to_json().dump(),
            R"({"lower_at":1700000100,"lower_kbps":9000,"lower_source":"throughput",)"
            R"("measured_at":1700000000,"measured_kbps":12000,"measured_source":"congestion",)"
            R"("recover_kbps":30000,"version":1})");
  // What is written reads back the same.
  EXPECT_EQ(read_memory_text(full_memory().to_json().dump()).memory, full_memory());
}

TEST(StreamBudgetMemory, FileThatIsMissingOrUnreadable) {
  budget_test::temp_dir_t dir;
  const auto path = dir.path() / "stream_budget.json";
  {
    test::log_capture_t logs;
    EXPECT_EQ(read_memory_file(path), memory_t{});
    EXPECT_EQ(logs.count_severity(warning_level), 0);
  }
  budget_test::write_text(path, "{\"measured_kbps\": 12");
  test::log_capture_t logs;
  EXPECT_EQ(read_memory_file(path), memory_t{});
  const auto warnings = logs.messages(warning_level);
  ASSERT_EQ(warnings.size(), 1u);
  const auto prefix = "Stream budget: ignoring unreadable " + path.string() + ": ";
  EXPECT_TRUE(warnings[0].starts_with(prefix)) << warnings[0];
  EXPECT_GT(warnings[0].size(), prefix.size()) << "the parser's error follows";

  // The planner starts from an empty memory then and leaves the file as it found it until
  // there is something to write.
  host_t planner{settings_t{}, path};
  EXPECT_EQ(planner.memory(), memory_t{});
  planner.flush();
  EXPECT_EQ(budget_test::read_text(path), "{\"measured_kbps\": 12");
}

TEST(StreamBudgetMemory, SavesAtMostEvery30SecondsUnlessForced) {
  budget_test::temp_dir_t dir;
  const auto path = dir.path() / "stream_budget.json";
  budget_test::steady_t steady;
  memory_file_t file{path, {}};
  auto m = full_memory();

  // Unchanged from what was read: nothing is written, even forced.
  file.save(memory_t{}, true, steady.now);
  EXPECT_FALSE(fs::exists(path));

  file.save(m, false, steady.now);
  EXPECT_EQ(budget_test::read_text(path), m.to_json().dump());
  EXPECT_FALSE(fs::exists(dir.path() / "stream_budget.json.tmp"));

  m.lower_kbps = 9500;
  steady.now += 29s;
  file.save(m, false, steady.now);
  EXPECT_EQ(read_memory_text(budget_test::read_text(path)).memory.lower_kbps, 9000);
  // The change stays pending and goes out with a later save.
  steady.now += 1s;
  file.save(m, false, steady.now);
  EXPECT_EQ(read_memory_text(budget_test::read_text(path)).memory.lower_kbps, 9500);

  m.lower_kbps = 9600;
  steady.now += 1s;
  file.save(m, true, steady.now);
  EXPECT_EQ(read_memory_text(budget_test::read_text(path)).memory.lower_kbps, 9600);

  // A forced save of the memory last written writes nothing.
  fs::remove(path);
  steady.now += 1h;
  file.save(m, true, steady.now);
  EXPECT_FALSE(fs::exists(path));
}

TEST(StreamBudgetMemory, FailedWritesLeaveTheOldFile) {
  budget_test::temp_dir_t dir;
  const auto folder = dir.path() / "gone";
  const auto path = folder / "stream_budget.json";
  budget_test::steady_t steady;
  memory_file_t file{path, {}};

  // Root may write anywhere: a missing folder stops the write whoever runs it.
  {
    test::log_capture_t logs;
    file.save(full_memory(), false, steady.now);
    const auto warnings = logs.messages(warning_level);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Stream budget: couldn't replace " + path.string() + ": "))
        << warnings[0];
  }

  // Retried at the next save, without waiting 30 s: nothing was written.
  fs::create_directory(folder);
  steady.now += 1s;
  file.save(full_memory(), false, steady.now);
  EXPECT_EQ(budget_test::read_text(path), full_memory().to_json().dump());

  // A folder in place of the file itself stops the rename.
  const auto other = dir.path() / "other.json";
  fs::create_directories(other / "inside");
  memory_file_t blocked{other, {}};
  test::log_capture_t logs;
  blocked.save(full_memory(), true, steady.now);
  const auto warnings = logs.messages(warning_level);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Stream budget: couldn't replace " + other.string() + ": "))
      << warnings[0];
  EXPECT_TRUE(fs::is_directory(other));
}

// What the planner writes is read by other programs as plain JSON with exactly these keys.
TEST(StreamBudgetMemory, PlannerWritesTheFileOtherProgramsRead) {
  budget_test::temp_dir_t dir;
  const auto path = dir.path() / "stream_budget.json";
  budget_test::write_text(path, full_memory().to_json().dump());
  budget_test::steady_t steady;
  host_t planner{settings_t{}, path, steady.clock()};
  EXPECT_EQ(planner.memory(), full_memory());
  planner.forget(1700000200);
  EXPECT_EQ(planner.memory(), memory_t{});

  const auto script = dir.path() / "keys.py";
  budget_test::write_text(
      script,
      "import json, sys\n"
      "with open(sys.argv[1]) as f:\n"
      "    doc = json.load(f)\n"
      "assert sorted(doc) == ['lower_at', 'lower_kbps', 'lower_source', 'measured_at',\n"
      "                       'measured_kbps', 'measured_source', 'recover_kbps', 'version'], doc\n"
      "assert doc['version'] == 1 and doc['measured_kbps'] is None and doc['lower_source'] == ''\n"
      "print('ok')\n");
  const auto command = "python3 '" + script.string() + "' '" + path.string() + "' 2>&1";
  std::string output;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, p)) {
      output.append(buffer, n);
    }
    EXPECT_EQ(::pclose(p), 0) << output;
  }
  EXPECT_EQ(output, "ok\n");
}

} // namespace budget_memory_test
