#pragma once
// The suite's tallowfen-wt (fake_wt.py beside this file) installed in a folder of its own for
// one test: the runs the test scripts for it, and what each run recorded (its command line,
// its first standard-input line, the end of its input).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace test {

struct wt_run_t {
  int run = 0;
  int pid = 0;
  std::vector<std::string> argv;
  std::string stdin_line; // the first line, without its line feed
  bool line_feed = false; // whether that line ended with one
  std::string refused;    // why the fake refused its configuration, or ""
  bool eof = false;       // it saw its standard input end
};

class wt_sidecar_t {
public:
  // With installed false the folder starts without the program, until install().
  explicit wt_sidecar_t(bool installed = true);
  wt_sidecar_t(const wt_sidecar_t&) = delete;
  wt_sidecar_t& operator=(const wt_sidecar_t&) = delete;

  // What runs 0, 1, … do (objects as fake_wt.py describes); the last one repeats.
  void set_runs(const nlohmann::json& runs);
  void install();
  // The program to start: <folder>/tallowfen-wt.
  std::filesystem::path program() const { return folder_.path() / "tallowfen-wt"; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  std::vector<wt_run_t> runs() const;
  // Waits until at least count runs have started.
  bool wait_for_runs(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds{20}) const;
  // Waits until run n has seen its standard input end.
  bool wait_for_eof(int run, std::chrono::milliseconds limit = std::chrono::seconds{20}) const;

private:
  temp_dir_t folder_;
};

} // namespace test
