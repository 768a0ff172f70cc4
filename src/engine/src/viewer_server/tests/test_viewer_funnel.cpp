// The funnel address as the tailnet tool gives it: a fake tool under the tool's name on PATH
// prints good status JSON, junk, or nothing and never ends; the cache walks its 30 s on an
// injected clock and counts the tool's runs from the file each run appends to.
#include "viewer_server/viewer_funnel.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t viewer_port = 47991;

constexpr const char* good_status = R"({"TCP":{"443":{"HTTPS":true}},
  "AllowFunnel":{"fen-desk.crane-lake.example:443":true},
  "Web":{"fen-desk.crane-lake.example:443":{"Handlers":{"/":{"Proxy":"https+insecure://localhost:47991"}}}}})";

// A folder of its own holding the fake tool, put first on PATH for the test's life.
class fake_tool_t {
public:
  fake_tool_t() {
    std::string pattern = (fs::temp_directory_path() / "funnel-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~fake_tool_t() {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The tool notes each run with its arguments, then runs body.
  void write(const std::string& body) {
    const auto tool = dir_ / "tailscale";
    std::ofstream out{tool};
    out << "#!/bin/sh\necho \"$@\" >> '" << runs_file().string() << "'\n" << body << "\n";
    out.close();
    fs::permissions(tool, fs::perms::owner_all);
  }
  void remove() { fs::remove(dir_ / "tailscale"); }

  // The runs so far, one line of arguments each.
  std::vector<std::string> runs() const {
    std::ifstream in{runs_file()};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

private:
  fs::path runs_file() const { return dir_ / "runs"; }
  fs::path dir_;
  std::string old_path_;
};

// A clock the test moves by hand.
struct test_clock_t {
  std::chrono::steady_clock::time_point now{std::chrono::hours{1}};
  webrtc_viewer::funnel_cache_t::clock_t fn() {
    return [this] { return now; };
  }
};

TEST(viewer_funnel, the_tool_s_answer_gives_the_address_or_none) {
  struct case_t {
    const char* name;
    std::string body;
    std::optional<std::string> host;
  };
  const std::vector<case_t> cases{
      {"status that serves the viewer port", std::string{"cat <<'EOF'\n"} + good_status + "\nEOF",
       "fen-desk.crane-lake.example"},
      {"junk", "echo 'funnel: not logged in {'", std::nullopt},
      {"valid JSON for another port",
       "echo '{\"AllowFunnel\":{\"a.example:443\":true},\"Web\":{\"a.example:443\":"
       "{\"Handlers\":{\"/\":{\"Proxy\":\"http://127.0.0.1:9\"}}}}}'",
       std::nullopt},
      {"a tool that fails after printing half", "printf '{\"AllowFunnel\":'; exit 3", std::nullopt},
      // exec: the hanging program is the tool itself, as a real tool stuck on its daemon is.
      {"a tool that prints nothing and hangs", "exec sleep 600", std::nullopt},
  };
  for (const auto& c : cases) {
    fake_tool_t tool;
    tool.write(c.body);
    test_clock_t clock;
    webrtc_viewer::funnel_cache_t cache{clock.fn()};
    const auto result = cache.get(viewer_port);
    ASSERT_EQ(result.has_value(), c.host.has_value()) << c.name;
    if (c.host) {
      EXPECT_EQ(result->host, *c.host) << c.name;
      EXPECT_EQ(result->port, 443) << c.name;
    }
    EXPECT_EQ(tool.runs(), std::vector<std::string>{"funnel status --json"}) << c.name;
  }
}

// One run per 30 s, whatever it answered: a failed query is kept as long as a good one.
TEST(viewer_funnel, the_tool_runs_at_most_once_per_30_seconds) {
  fake_tool_t tool;
  tool.write("echo junk");
  test_clock_t clock;
  webrtc_viewer::funnel_cache_t cache{clock.fn()};

  EXPECT_FALSE(cache.get(viewer_port));
  tool.write(std::string{"cat <<'EOF'\n"} + good_status + "\nEOF");
  clock.now += 29s;
  EXPECT_FALSE(cache.get(viewer_port)) << "the failed answer stays cached";
  ASSERT_TRUE(cache.fresh());
  EXPECT_EQ(tool.runs().size(), 1u);

  clock.now += 1s;
  EXPECT_FALSE(cache.fresh());
  const auto result = cache.get(viewer_port);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->host, "fen-desk.crane-lake.example");
  EXPECT_EQ(tool.runs().size(), 2u);

  // Without the tool: no address, and nothing is started again within the next 30 s.
  tool.remove();
  clock.now += 30s;
  EXPECT_FALSE(cache.get(viewer_port));
  tool.write("echo junk");
  clock.now += 29s;
  EXPECT_FALSE(cache.get(viewer_port));
  EXPECT_EQ(tool.runs().size(), 2u);
}

// The asynchronous form answers a cached result at once on the calling thread and otherwise
// on a worker; callers that come during a query share its one run.
TEST(viewer_funnel, asynchronous_callers_share_one_run_on_a_worker) {
  fake_tool_t tool;
  // The run waits until the test lets it go, so that every caller comes while it runs.
  const auto gate = fs::temp_directory_path() / ("funnel-gate-" + std::to_string(::getpid()));
  fs::remove(gate);
  tool.write("while [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\ncat <<'EOF'\n" +
             good_status + "\nEOF");
  const auto here = std::this_thread::get_id();
  std::vector<std::promise<std::pair<webrtc_viewer::funnel_result_t, bool>>> answers(3);
  for (auto& answer : answers) {
    webrtc_viewer::funnel_endpoint_async([&answer, here](webrtc_viewer::funnel_result_t result) {
      answer.set_value({std::move(result), std::this_thread::get_id() == here});
    });
  }
  std::ofstream{gate}.close();
  for (auto& answer : answers) {
    auto [result, on_caller] = answer.get_future().get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->port, 443);
    EXPECT_FALSE(on_caller);
  }
  EXPECT_EQ(tool.runs().size(), 1u);

  std::promise<bool> cached;
  webrtc_viewer::funnel_endpoint_async([&](webrtc_viewer::funnel_result_t result) {
    cached.set_value(result.has_value() && std::this_thread::get_id() == here);
  });
  EXPECT_TRUE(cached.get_future().get());
  EXPECT_EQ(tool.runs().size(), 1u);
  fs::remove(gate);
}

} // namespace
