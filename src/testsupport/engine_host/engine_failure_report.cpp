// Linked into every test program that runs our engine: at a case's first failed check, while an
// engine it started still runs, the case's output gets where each of the engine's threads
// waits and its last lines. An engine that goes quiet mid-case leaves nothing else behind.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>

#include "engine_host.h"

namespace {

class engine_state_on_failure_t : public ::testing::EmptyTestEventListener {
public:
  void OnTestStart(const ::testing::TestInfo&) override { reported_ = false; }

  // May run on any thread that failed a check; the first one reports.
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed() || reported_.exchange(true)) {
      return;
    }
    const std::string report = test::engine_host_t::running_engines_report();
    if (!report.empty()) {
      std::cout << "\n" << report << std::endl;
    }
  }

private:
  std::atomic<bool> reported_{false};
};

// Before main: GoogleTest's own main runs the cases.
const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new engine_state_on_failure_t);
  return true;
}();

} // namespace
