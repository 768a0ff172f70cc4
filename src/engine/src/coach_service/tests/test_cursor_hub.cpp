// The hub over a scripted cursor: when it reads the platform's image, which shape its samples
// carry, and its one sampling thread as subscriptions come and go.
#include "cursor_fixture.h"

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "eventually.h"

namespace cursor_test {
namespace {

using cursor_channel::hub_t;
using tf::testsupport::eventually;

struct hub_rig_t {
  std::shared_ptr<cursor_script_t> script = std::make_shared<cursor_script_t>();
  hub_t hub{std::make_unique<fake_source_t>(script), 1ms};
};

TEST(cursor_hub, without_a_source_nothing_subscribes) {
  hub_t hub{nullptr, 1ms};
  EXPECT_FALSE(hub.available());
  EXPECT_EQ(hub.subscribe([](const cursor_channel::sample_t&) { FAIL(); }), nullptr);
}

// One sample per step: the platform's state before it, and what the sample shows.
struct step_t {
  const char* what;
  std::chrono::nanoseconds after;      // since the previous step
  std::optional<std::uint64_t> serial; // no position when empty
  std::optional<std::uint8_t> image;   // the seed of the platform's image; none when empty
  bool image_read;
  std::optional<std::uint8_t> shape; // the seed of the sample's shape
};

void run_steps(const std::vector<step_t>& steps, bool unusable_image = false) {
  hub_rig_t rig;
  auto now = time_point_t{} + 500s;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    now += s.after;
    int reads_before = 0;
    {
      std::lock_guard lock{rig.script->mutex};
      rig.script->position.reset();
      if (s.serial) {
        rig.script->position = platf::cursor_position_t{12.5, 40.0, true, *s.serial};
      }
      rig.script->image.reset();
      if (s.image) {
        rig.script->image = picture(*s.image);
        if (unusable_image && *s.image == 0) {
          rig.script->image->scale = 0.0;
        }
      }
      reads_before = rig.script->image_reads;
    }
    const auto sample = rig.hub.sample(now);
    EXPECT_EQ(sample.time, now);
    EXPECT_EQ(sample.position.has_value(), s.serial.has_value());
    if (sample.position) {
      EXPECT_EQ(sample.position->x, 12.5);
      EXPECT_EQ(sample.position->shape_seed, *s.serial);
    }
    EXPECT_EQ(rig.script->image_reads - reads_before, s.image_read ? 1 : 0);
    ASSERT_EQ(sample.shape != nullptr, s.shape.has_value());
    if (s.shape) {
      EXPECT_EQ(sample.shape->id, shape(*s.shape)->id);
    }
  }
}

TEST(cursor_hub, the_image_is_read_when_the_serial_changes) {
  run_steps({
      {"no image yet", 0ns, 5, {}, true, {}},
      {"still no shape: read again", 8ms, 5, {}, true, {}},
      {"the first shape", 8ms, 5, 1, true, 1},
      {"same serial", 8ms, 5, 2, false, 1},
      {"same serial, much later", 10s, 5, 2, false, 1},
      {"a new serial", 8ms, 6, 2, true, 2},
      {"a new serial, no image: the shape stays", 8ms, 7, {}, true, 2},
      {"the failed read still counts", 8ms, 7, 3, false, 2},
      {"back to an older serial", 8ms, 6, 1, true, 1},
  });
}

TEST(cursor_hub, an_unusable_image_keeps_the_last_shape) {
  run_steps(
      {
          {"the first shape", 0ns, 5, 1, true, 1},
          {"an image with scale 0", 8ms, 6, 0, true, 1},
          {"recorded as read", 8ms, 6, 2, false, 1},
      },
      true);
}

TEST(cursor_hub, without_a_serial_the_image_is_read_every_250_ms) {
  run_steps({
      {"the first read", 0ns, 0, 1, true, 1},
      {"soon after", 8ms, 0, 2, false, 1},
      {"249,999,999 ns after the read", 249'999'999ns - 8ms, 0, 2, false, 1},
      {"250 ms after the read", 1ns, 0, 2, true, 2},
      {"no position counts as no serial", 250ms, {}, 3, true, 3},
      {"a serial appears", 8ms, 9, 1, true, 1},
      {"and is gone again, 8 ms after the read", 8ms, 0, 2, false, 1},
  });
}

TEST(cursor_hub, one_thread_samples_while_anyone_is_subscribed) {
  hub_rig_t rig;
  {
    std::lock_guard lock{rig.script->mutex};
    rig.script->position = platf::cursor_position_t{1, 2, true, 0};
    rig.script->image = picture(1);
  }
  struct seen_t {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int samples = 0;
  };
  auto seen = std::make_shared<seen_t>();
  const auto record = [seen](const cursor_channel::sample_t& sample) {
    std::lock_guard lock{seen->mutex};
    seen->threads.insert(std::this_thread::get_id());
    ++seen->samples;
    EXPECT_TRUE(sample.shape);
  };
  const auto samples = [&] {
    std::lock_guard lock{seen->mutex};
    return seen->samples;
  };
  const auto reads = [&] {
    std::lock_guard lock{rig.script->mutex};
    return rig.script->position_reads;
  };

  auto a = rig.hub.subscribe(record);
  auto b = rig.hub.subscribe(record);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->number(), b->number());
  ASSERT_TRUE(eventually([&] { return samples() >= 20; }));
  a.reset();
  b.reset();

  // Without subscribers the thread waits without sampling (a sample begun just before the
  // last unsubscribe may still read the source once).
  std::this_thread::sleep_for(10ms);
  const auto idle_reads = reads();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(reads(), idle_reads);

  const auto before = samples();
  auto c = rig.hub.subscribe(record);
  ASSERT_TRUE(eventually([&] { return samples() >= before + 5; }));
  c.reset();
  std::lock_guard lock{seen->mutex};
  EXPECT_EQ(seen->threads.size(), 1u) << "every sample came from the one thread";
  EXPECT_NE(*seen->threads.begin(), std::this_thread::get_id());
}

TEST(cursor_hub, unsubscribing_waits_for_the_running_delivery) {
  hub_rig_t rig;
  {
    std::lock_guard lock{rig.script->mutex};
    rig.script->position = platf::cursor_position_t{1, 2, true, 0};
  }
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> first{true};
  auto sub = rig.hub.subscribe([&, released](const cursor_channel::sample_t&) {
    ++calls;
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  entered.get_future().wait();

  auto unsubscribed = std::async(std::launch::async, [&] { sub.reset(); });
  EXPECT_EQ(unsubscribed.wait_for(30ms), std::future_status::timeout)
      << "unsubscribe returned while its callback ran";
  release.set_value();
  unsubscribed.wait();
  const int after = calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), after) << "called after unsubscribe returned";
}

TEST(cursor_hub, a_subscription_lets_go_of_its_callback_when_it_ends) {
  hub_rig_t rig;
  auto held = std::make_shared<std::atomic<int>>(0);
  const std::weak_ptr<std::atomic<int>> watch = held;
  auto sub = rig.hub.subscribe([held](const cursor_channel::sample_t&) { ++*held; });
  ASSERT_TRUE(eventually([&] { return watch.lock()->load() >= 3; }));
  held.reset();
  sub.reset();
  // Nothing samples any more, so nothing else would let go of it later.
  EXPECT_TRUE(watch.expired()) << "the sampler still holds what the callback captured";
}

} // namespace
} // namespace cursor_test
