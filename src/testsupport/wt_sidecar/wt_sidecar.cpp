#include "wt_sidecar.h"

#include <fstream>
#include <thread>

namespace test {

wt_sidecar_t::wt_sidecar_t(bool installed) {
  set_runs(nlohmann::json::array({nlohmann::json::object()}));
  if (installed) {
    install();
  }
}

void wt_sidecar_t::install() {
  // Copied under a name beside and renamed: whoever looks for the program finds it whole.
  const auto part = folder() / "tallowfen-wt.part";
  std::filesystem::copy_file(TF_WT_SIDECAR_SCRIPT, part);
  std::filesystem::permissions(part, std::filesystem::perms::owner_all);
  std::filesystem::rename(part, program());
}

void wt_sidecar_t::set_runs(const nlohmann::json& runs) {
  // Written beside and renamed, so that a run starting now reads the whole of one script.
  const auto script = folder() / "tallowfen-wt.json";
  const auto part = folder() / "tallowfen-wt.json.part";
  {
    std::ofstream out{part};
    out << nlohmann::json{{"runs", runs}}.dump();
  }
  std::filesystem::rename(part, script);
}

std::vector<wt_run_t> wt_sidecar_t::runs() const {
  std::vector<wt_run_t> out;
  std::ifstream in{folder() / "tallowfen-wt.records"};
  for (std::string line; std::getline(in, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) {
      continue; // a line still being written
    }
    if (record.contains("argv")) {
      wt_run_t run;
      run.run = record.value("run", 0);
      run.pid = record.value("pid", 0);
      run.argv = record["argv"].get<std::vector<std::string>>();
      run.stdin_line = record.value("stdin", "");
      run.line_feed = record.value("line_feed", false);
      run.refused = record.value("refused", "");
      out.push_back(std::move(run));
    } else if (record.value("eof", false)) {
      for (auto& run : out) {
        if (run.run == record.value("run", -1)) {
          run.eof = true;
        }
      }
    }
  }
  return out;
}

bool wt_sidecar_t::wait_for_runs(std::size_t count, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (runs().size() < count) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
  return true;
}

bool wt_sidecar_t::wait_for_eof(int run, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (const auto& r : runs()) {
      if (r.run == run && r.eof) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

} // namespace test
