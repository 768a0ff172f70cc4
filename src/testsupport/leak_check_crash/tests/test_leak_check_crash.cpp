// A test program's end past its leak check: a crashed checker leaves the program's own status,
// and a real report keeps its failure.

#include "child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(LeakCheckCrash, TheProgramsOwnStatusStandsOnlyPastACrashedChecker)
{
  struct row_t {
    const char* end;
    const char* check;  // "early": the program runs the check itself before it returns
    bool want_success;
    const char* want_in_output;
    const char* want_note;  // empty: no note
  } const rows[] = {
      {"crash-pass", "", true, "Tracer caught signal", "its exit status 0 stands"},
      {"crash-fail", "", false, "Tracer caught signal", "its exit status 1 stands"},
      {"leak", "", false, "detected memory leaks", ""},
      {"crash-pass", "early", true, "Tracer caught signal", "its exit status 0 stands"},
      {"crash-fail", "early", false, "Tracer caught signal", "its exit status 1 stands"},
      {"leak", "early", false, "detected memory leaks", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.end) + " " + row.check);
    test::temp_dir_t dir;
    test::child_process_t probe(TF_LEAK_CHECK_CRASH_PROBE, {}, {std::string("TF_PROBE_END=") + row.end, std::string("TF_PROBE_CHECK=") + row.check},
                                dir.path() / "out.txt");
    const auto status = probe.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value());
    const std::string out = probe.output();
    EXPECT_EQ(*status == 0, row.want_success) << out;
    EXPECT_NE(out.find(row.want_in_output), std::string::npos) << out;
    const std::string note = "the leak checker crashed at the program's end";
    if (*row.want_note == '\0') {
      EXPECT_EQ(out.find(note), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(note + "; " + row.want_note), std::string::npos) << out;
    }
  }
}

} // namespace
