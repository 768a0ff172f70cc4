#include "program_end.h"

#include <gtest/gtest.h>

namespace {

const std::string crashed = "Tracer caught signal 11: addr=0x6d78\n==1==LeakSanitizer has encountered a fatal error.\n";

TEST(ProgramEnd, OnlyACrashedLeakCheckDefersToTheFinalLine) {
  struct row_t {
    const char* what;
    std::string out, err;
    std::optional<int> want;
  } const rows[] = {
      {"a plain failure keeps its status", "{\"event\":\"ended\",\"exit_code\":0}\n", "boom\n", std::nullopt},
      {"a leak report keeps its status", "{\"event\":\"ended\",\"exit_code\":0}\n",
       "==1==ERROR: LeakSanitizer: detected memory leaks\n", std::nullopt},
      {"a crashed check after a clean end", "{\"event\":\"stage\"}\n{\"event\":\"ended\",\"exit_code\":0,\"reason\":\"q\"}\n",
       crashed, 0},
      {"a crashed check after an error line", "{\"code\":\"internal\",\"event\":\"error\",\"exit_code\":1}\n", crashed, 1},
      {"a crashed check with no final line", "{\"event\":\"stage\"}\n", crashed, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(tf::testsupport::exit_code_past_a_crashed_leak_check(row.out, row.err), row.want);
  }
}

TEST(ProgramEnd, OnlyTheLinesOfACrashedLeakCheckLeaveStandardError) {
  const std::string hints =
      "==7==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1\n"
      "==7==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n";
  const std::string note = "note: the leak checker crashed at the program's end; its exit status 0 stands\n";
  struct row_t {
    const char* what;
    std::string err, want;
  } const rows[] = {
      {"after a clean end nothing is left", crashed + hints + note, ""},
      {"the program's own lines stay", "Pairing failed\n" + crashed + hints + note, "Pairing failed\n"},
      // Without the note the checker's crash was not after a clean end: everything stays.
      {"no note, nothing taken", crashed + hints, crashed + hints},
      {"a report stays", "==7==ERROR: LeakSanitizer: detected memory leaks\n" + crashed + note,
       "==7==ERROR: LeakSanitizer: detected memory leaks\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(tf::testsupport::without_a_crashed_leak_check(row.err), row.want);
  }
}

} // namespace
