// The process registry under several threads at once: adds, requests, touches and expiry,
// with a listener that reads the registry back. Meant to run under the sanitizers.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "guest/guest_session.h"

namespace {

using namespace guest_session;
using std::chrono::microseconds;

TEST(guest_registry_threads, adds_requests_and_expiry_at_once) {
  auto& r = registry();
  r.clear(end_reason_e::ended);
  // The process-wide counts: one guest waiting to be let in, one asking for more.
  const time_point_t start{microseconds{1'600'000'000'000'000LL}};
  r.add("Wait", "inv", "", "::1", {}, true, 9, 32, start);
  const auto asker = std::get<guest_t>(r.add("Ask", "inv", "", "::1", {}, false, 9, 32, start));
  r.request_role(asker.id, role_e::controller, start);
  EXPECT_EQ(pending_count(), 2);
  r.clear(end_reason_e::ended);
  EXPECT_EQ(pending_count(), 0);
  std::atomic<int> notified{0};
  r.set_change_listener([&] {
    notified.fetch_add(1, std::memory_order_relaxed);
    for (const auto& g : r.list()) {
      (void)g.id.size();
    }
  });
  const time_point_t t0{microseconds{1'700'000'000'000'000LL}};
  constexpr int per_thread = 100;
  std::atomic<int> added{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const auto now = t0 + microseconds{i};
        auto result = r.add("G" + std::to_string(t), "inv-" + std::to_string(t), "", "::1",
                            preset(role_e::controller), i % 2 == 0, 1000, 1000, now);
        if (auto* g = std::get_if<guest_t>(&result)) {
          added.fetch_add(1, std::memory_order_relaxed);
          r.allow(g->id, std::nullopt, now);
          r.request_role(g->id, role_e::keyboard_mouse, now);
          r.touch(g->id, now);
          stream_info_t stream;
          stream.width = i;
          r.set_stream(g->id, stream);
        }
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < per_thread; ++i) {
      r.expire(t0 + microseconds{i * 1000}, 1);
      (void)pending_count();
    }
  });
  threads.clear();
  EXPECT_EQ(added.load(), 4 * per_thread);
  // Long after: every guest is gone, none left half removed.
  r.expire(t0 + std::chrono::hours{1}, 0);
  EXPECT_TRUE(r.list().empty());
  EXPECT_GE(notified.load(), 4 * per_thread);
  r.set_change_listener({});
}

} // namespace
