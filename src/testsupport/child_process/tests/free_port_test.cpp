// Free loopback ports for the tests' engines: a range one process picked is not given to
// another while the first lives, even with every port of it free, as between an engine's stop
// and its next start; once released it may be given again. Run in a network namespace of its
// own with a slots folder of its own, so taking every range there disturbs no other test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

// The bases another process is given when it takes all it can.
std::set<int> all_bases_of_another_process() {
  std::istringstream lines{test::shell_output(TF_PORT_PICKER)};
  std::set<int> bases;
  for (int base = 0; lines >> base;) {
    bases.insert(base);
  }
  return bases;
}

bool overlap(int a, int b) { return std::abs(a - b) < 27; }

TEST(FreeBasePort, ARangeStaysItsProcesssWhileFreeUntilReleased) {
  if (!test::enter_loopback_namespace()) {
    GTEST_SKIP() << "no network namespace of its own here (not root)";
  }
  test::temp_dir_t slots;
  ::setenv("TF_TEST_PORT_SLOTS", slots.path().c_str(), 1);

  const int mine = test::free_base_port();
  const int next = test::free_base_port();
  EXPECT_FALSE(overlap(mine, next)) << mine << " " << next;

  // Nothing is bound on either range, yet the other process is given neither.
  const auto others = all_bases_of_another_process();
  ASSERT_GT(others.size(), 100u);
  for (int base : others) {
    EXPECT_FALSE(overlap(base, mine) || overlap(base, next)) << base << " against " << mine << ", " << next;
  }

  test::release_base_port(mine);
  EXPECT_EQ(all_bases_of_another_process().count(mine), 1u) << mine;
  EXPECT_EQ(all_bases_of_another_process().count(next), 0u) << next;
}

} // namespace
