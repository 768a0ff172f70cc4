// The desktop app's shell state for an unchanged app with 32 guests and a full notification
// list: building it and comparing it with the last push (what every supervisor tick costs),
// against the floor of dumping the same finished object with nlohmann-json.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <filesystem>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "shell/state.h"

namespace {

using nlohmann::json;

struct fixture_t {
  std::filesystem::path dir;
  std::unique_ptr<shell::Shell> shell;
  shell::StateSources sources;

  fixture_t() {
    char pattern[] = "/tmp/tf-bench-shell-XXXXXX";
    dir = ::mkdtemp(pattern);
    shell::StoredPrefs prefs;
    for (int i = 0; i < 8; ++i) {
      prefs.player.pictures["pc-" + std::to_string(i)] = shell::Picture{"1080", "60"};
    }
    shell = std::make_unique<shell::Shell>(prefs, dir / "prefs.json");
    json guests = json::array();
    for (int i = 0; i < 32; ++i) {
      guests.push_back({{"state", i % 4 == 0 ? "pending" : "admitted"},
                        {"id", std::string(31, 'a') + std::to_string(i % 10)},
                        {"name", "Guest " + std::to_string(i)},
                        {"cloud_id", "u" + std::to_string(i)},
                        {"transport", "udp"},
                        {"connection", {{"kind", "relay"}}},
                        {"permissions", {{"gamepad", true}, {"point", true}, {"draw", true}}},
                        {"coach", {{"sees", true}, {"colour", i}}},
                        {"stream", {{"width", 1920}, {"height", 1080}, {"fps", 60}}},
                        {"health", {{"loss_pct", 0.5}, {"sent_kbps", 12000}}},
                        {"request", {{"role", "controller"}, {"since", 1700000000 + i}}},
                        {"since", 1700000000 + i}});
    }
    shell->set_engine_status({{"guests", guests}, {"now_playing", {{"title", "Lantern Drift"}}}},
                             7);
    for (int i = 0; i < 20; ++i) {
      sources.computers.push_back({{"id", "pc-" + std::to_string(i)}, {"name", "Den"}});
      sources.friends.push_back({{"id", "f" + std::to_string(i)}, {"name", "Friend"}});
      sources.friend_requests.push_back(
          {{"id", "r" + std::to_string(i)}, {"from", {{"id", "u"}, {"name", "Bo"}}}, {"since", 1}});
      sources.invites.push_back({{"id", "i" + std::to_string(i)}, {"expires_at", 4000000000}});
      sources.device_notices.push_back({{"device", {{"key", "k" + std::to_string(i)}}}});
    }
    sources.identity = {{"setup_done", true}, {"name", "Ana"}, {"id", "u0"}};
  }
  ~fixture_t() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_shell_state_unchanged_push(benchmark::State& state) {
  fixture_t f;
  const auto deliver = [](const std::string& text) { benchmark::DoNotOptimize(text.data()); };
  f.shell->deliver_if_changed(shell::compose_state(*f.shell, f.sources, 100), deliver);
  for (auto _ : state) {
    const bool sent =
        f.shell->deliver_if_changed(shell::compose_state(*f.shell, f.sources, 100), deliver);
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_shell_state_unchanged_push);

void BM_shell_state_dump_floor(benchmark::State& state) {
  fixture_t f;
  const json built = shell::compose_state(*f.shell, f.sources, 100);
  for (auto _ : state) {
    auto text = built.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_shell_state_dump_floor);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per unchanged shell state: composed and compared / nlohmann-json dump of it",
       "BM_shell_state_unchanged_push", "BM_shell_state_dump_floor", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
