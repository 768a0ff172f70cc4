#include "core/thread_safe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

// Runs f on another thread after delay; joined when the helper goes out of scope.
class later_t {
public:
  template <class F>
  later_t(std::chrono::milliseconds delay, F f)
      : thread_{[delay, f = std::move(f)] {
          std::this_thread::sleep_for(delay);
          f();
        }} {}

private:
  std::jthread thread_;
};

} // namespace

TEST(safe_event, bool_peek_follows_raise_and_stop) {
  safe::event_t<bool> ev;
  EXPECT_FALSE(ev.peek());
  ev.raise(true);
  EXPECT_TRUE(ev.peek());
  ev.raise(false);
  EXPECT_FALSE(ev.peek());
  ev.raise(true);
  ev.stop();
  EXPECT_FALSE(ev.peek());
  ev.raise(true); // ignored once stopped
  EXPECT_FALSE(ev.peek());
  ev.reset();
  EXPECT_TRUE(ev.running());
  EXPECT_FALSE(ev.peek());
}

TEST(safe_event, view_waits_for_a_raise_and_keeps_the_value) {
  safe::event_t<bool> ev;
  const auto start = steady::now();
  {
    later_t raiser{50ms, [&] { ev.raise(true); }};
    EXPECT_TRUE(ev.view(5s));
  }
  const auto waited = steady::now() - start;
  EXPECT_GE(waited, 45ms);
  EXPECT_LT(waited, 4s);
  EXPECT_TRUE(ev.peek()); // view leaves the value in place
  EXPECT_TRUE(ev.view()); // and does not wait when it is there
  EXPECT_TRUE(ev.view(0ms));
}

TEST(safe_event, view_without_time_or_when_stopped_does_not_wait) {
  safe::event_t<bool> ev;
  const auto start = steady::now();
  EXPECT_FALSE(ev.view(0s));
  EXPECT_FALSE(ev.view(-1s));
  ev.stop();
  EXPECT_FALSE(ev.view(10s));
  EXPECT_FALSE(ev.view());
  EXPECT_LT(steady::now() - start, 2s);
}

TEST(safe_event, view_times_out_after_a_quiet_step) {
  safe::event_t<int> ev;
  const auto start = steady::now();
  EXPECT_FALSE(ev.view(100ms).has_value());
  EXPECT_GE(steady::now() - start, 95ms);
}

TEST(safe_event, view_ends_when_stopped_while_waiting) {
  safe::event_t<bool> ev;
  later_t stopper{50ms, [&] { ev.stop(); }};
  EXPECT_FALSE(ev.view());
}

// Values replaced before anyone took them are counted; taken ones and raises after a stop
// are not.
TEST(safe_event, counts_values_replaced_before_they_were_taken) {
  safe::event_t<std::shared_ptr<int>> event;
  event.raise(std::make_shared<int>(1));
  event.raise(std::make_shared<int>(2));
  event.raise(std::make_shared<int>(3));
  EXPECT_EQ(event.superseded(), 2u);
  EXPECT_EQ(*event.pop(0ms), 3);
  event.raise(std::make_shared<int>(4));
  EXPECT_EQ(event.superseded(), 2u);
  event.stop();
  event.raise(std::make_shared<int>(5));
  EXPECT_EQ(event.superseded(), 2u);
}

TEST(safe_event, pop_takes_a_pointer_out) {
  safe::event_t<std::unique_ptr<int>> ev;
  ev.raise(std::make_unique<int>(7));
  auto value = ev.pop(1s);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  EXPECT_FALSE(ev.peek());
  const auto start = steady::now();
  EXPECT_FALSE(ev.pop(100ms));
  EXPECT_GE(steady::now() - start, 95ms);
}

TEST(safe_event, pop_gives_nothing_once_stopped_even_with_a_value) {
  safe::event_t<std::shared_ptr<int>> ev;
  ev.raise(std::make_shared<int>(1));
  ev.stop();
  EXPECT_FALSE(ev.pop(100ms));
  EXPECT_FALSE(ev.pop());
  // The value was left where it was; reset clears it.
  ev.reset();
  EXPECT_FALSE(ev.peek());
}

TEST(safe_event, blocking_pop_is_woken_by_a_raise_or_a_stop) {
  safe::event_t<int> ev;
  {
    later_t raiser{30ms, [&] { ev.raise(42); }};
    auto value = ev.pop();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
  }
  later_t stopper{30ms, [&] { ev.stop(); }};
  EXPECT_FALSE(ev.pop().has_value());
}

TEST(safe_event, view_of_a_shared_pointer_shares_the_object) {
  safe::event_t<std::shared_ptr<int>> ev;
  auto object = std::make_shared<int>(3);
  ev.raise(object);
  auto seen = ev.view(1s);
  EXPECT_EQ(seen.get(), object.get());
  EXPECT_TRUE(ev.peek());
}

TEST(safe_event, other_values_are_built_from_the_arguments) {
  safe::event_t<std::pair<std::int64_t, std::int64_t>> ev;
  ev.raise(5, 9);
  auto value = ev.pop(0ms);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->first, 5);
  EXPECT_EQ(value->second, 9);
  EXPECT_FALSE(ev.pop(0ms).has_value());
}

TEST(safe_event, huge_time_outs_mean_no_time_out) {
  safe::event_t<bool> ev;
  later_t raiser{30ms, [&] { ev.raise(true); }};
  EXPECT_TRUE(ev.view(std::chrono::hours::max()));
  EXPECT_TRUE(ev.pop(std::chrono::duration<double>::max()));
}

TEST(safe_queue, overflow_drops_the_backlog) {
  safe::queue_t<int> q{32};
  for (int i = 1; i <= 33; ++i) {
    EXPECT_TRUE(q.raise(i));
  }
  auto first = q.pop(0ms);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, 33);
  EXPECT_FALSE(q.pop(0ms).has_value());
}

TEST(safe_queue, refusing_queue_keeps_its_backlog) {
  safe::queue_t<int> q{2, safe::overflow_e::refuse};
  EXPECT_TRUE(q.raise(1));
  EXPECT_TRUE(q.raise(2));
  EXPECT_FALSE(q.raise(3));
  EXPECT_EQ(*q.pop(0ms), 1);
  EXPECT_EQ(*q.pop(0ms), 2);
}

TEST(safe_queue, pops_oldest_first) {
  safe::queue_t<std::unique_ptr<int>> q{30};
  for (int i = 0; i < 3; ++i) {
    q.raise(std::make_unique<int>(i));
  }
  EXPECT_TRUE(q.peek());
  for (int i = 0; i < 3; ++i) {
    auto p = q.pop();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, i);
  }
  EXPECT_FALSE(q.peek());
}

TEST(safe_queue, blocking_pop_returns_nothing_after_stop) {
  safe::queue_t<int> q;
  later_t stopper{50ms, [&] { q.stop(); }};
  EXPECT_FALSE(q.pop().has_value());
  EXPECT_FALSE(q.raise(1));
  EXPECT_FALSE(q.running());
}

TEST(safe_queue, timed_pop_on_an_empty_queue_gives_nothing_after_the_time) {
  safe::queue_t<int> q;
  const auto start = steady::now();
  EXPECT_FALSE(q.pop(150ms).has_value());
  EXPECT_GE(steady::now() - start, 145ms);
}

TEST(safe_queue, timed_pop_is_woken_by_a_raise) {
  safe::queue_t<std::string> q;
  later_t raiser{30ms, [&] { q.raise("hello"); }};
  auto value = q.pop(5s);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "hello");
}

TEST(safe_queue, stopped_queue_keeps_elements_but_gives_none) {
  safe::queue_t<int> q;
  q.raise(1);
  q.stop();
  EXPECT_FALSE(q.peek());
  EXPECT_FALSE(q.pop().has_value());
  EXPECT_FALSE(q.pop(50ms).has_value());
}

TEST(safe_mailbox, same_key_gives_the_same_post_until_all_drop_it) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  safe::mail_raw_t::event_t<bool> a, b;
  {
    std::jthread t1{[&] { a = mail->event<bool>(mail::shutdown); }};
    std::jthread t2{[&] { b = mail->event<bool>(mail::shutdown); }};
  }
  ASSERT_TRUE(a);
  EXPECT_EQ(a.get(), b.get());
  a->raise(true);
  EXPECT_TRUE(b->peek());

  a.reset();
  b.reset();
  auto fresh = mail->event<bool>(mail::shutdown);
  EXPECT_FALSE(fresh->peek());
  EXPECT_TRUE(fresh->running());
}

TEST(safe_mailbox, queues_hold_32_and_keys_are_independent) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<int>(mail::video_packets);
  auto same = mail->queue<int>("video_packets");
  EXPECT_EQ(packets.get(), same.get());
  for (int i = 0; i < 32; ++i) {
    packets->raise(i);
  }
  EXPECT_EQ(*same->pop(0ms), 0); // 32 fit without dropping anything

  auto idr = mail->event<bool>(mail::idr);
  idr->raise(true);
  EXPECT_FALSE(mail->event<bool>(mail::hdr)->peek());
}

TEST(safe_mailbox, a_post_keeps_its_mailbox_alive) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  std::weak_ptr<safe::mail_raw_t> weak = mail;
  auto ev = mail->event<int>(mail::switch_display);
  mail.reset();
  EXPECT_FALSE(weak.expired());
  ev->raise(2);
  EXPECT_EQ(*ev->pop(0ms), 2);
  ev.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(safe_mailbox, a_post_converts_to_its_event) {
  auto mail = std::make_shared<safe::mail_raw_t>();
  std::shared_ptr<safe::event_t<bool>> plain = mail->event<bool>(mail::broadcast_shutdown);
  plain->raise(true);
  EXPECT_TRUE(mail->event<bool>(mail::broadcast_shutdown)->peek());
}

TEST(safe_mailbox, key_texts) {
  EXPECT_EQ(mail::shutdown, "shutdown");
  EXPECT_EQ(mail::broadcast_shutdown, "broadcast_shutdown");
  EXPECT_EQ(mail::video_packets, "video_packets");
  EXPECT_EQ(mail::audio_packets, "audio_packets");
  EXPECT_EQ(mail::switch_display, "switch_display");
  EXPECT_EQ(mail::idr, "idr");
  EXPECT_EQ(mail::invalidate_ref_frames, "invalidate_ref_frames");
  EXPECT_EQ(mail::hdr, "hdr");
  EXPECT_EQ(mail::touch_port, "touch_port");
  EXPECT_EQ(mail::coach_view, "coach_view");
  EXPECT_EQ(mail::gamepad_feedback, "gamepad_feedback");
}

namespace {

struct context_t {
  context_t() { ++built; }
  ~context_t() { ++destroyed; }
  int value = 0;
  static inline int built = 0;
  static inline int destroyed = 0;
};

struct counters_t {
  int starts = 0;
  int stops = 0;
  int start_result = 0;
};

safe::shared_t<context_t> make_context(counters_t& c) {
  return safe::make_shared<context_t>(
      [&c](context_t& ctx) {
        ++c.starts;
        ctx.value = 5;
        return c.start_result;
      },
      [&c](context_t&) { ++c.stops; });
}

} // namespace

TEST(safe_shared, failing_start_gives_an_empty_reference_and_retries) {
  counters_t c;
  c.start_result = -1;
  auto shared = make_context(c);
  const int built = context_t::built, destroyed = context_t::destroyed;
  EXPECT_FALSE(shared.ref());
  EXPECT_EQ(context_t::built - built, 1);
  EXPECT_EQ(context_t::destroyed - destroyed, 1);
  EXPECT_FALSE(shared.ref());
  EXPECT_EQ(c.starts, 2);
  EXPECT_EQ(c.stops, 0);

  c.start_result = 0;
  auto ref = shared.ref();
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->value, 5);
}

TEST(safe_shared, stops_once_when_the_last_reference_goes) {
  counters_t c;
  auto shared = make_context(c);
  auto first = shared.ref();
  auto second = shared.ref();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(c.starts, 1);

  auto copy = first;              // counts
  auto moved = std::move(second); // transfers
  EXPECT_FALSE(second);
  first.release();
  copy.release();
  EXPECT_EQ(c.stops, 0);
  moved = safe::shared_t<context_t>::ptr_t{}; // assignment over it releases
  EXPECT_EQ(c.stops, 1);
  moved.release(); // an empty reference releases nothing
  EXPECT_EQ(c.stops, 1);

  // A later reference builds and starts a new context.
  const int built = context_t::built;
  auto again = shared.ref();
  EXPECT_EQ(context_t::built - built, 1);
  EXPECT_EQ(c.starts, 2);
}

TEST(safe_shared, starts_and_stops_never_overlap) {
  std::atomic<int> starts{0}, stops{0}, alive{0};
  auto shared = safe::make_shared<int>(
      [&](int&) {
        EXPECT_EQ(alive++, 0);
        ++starts;
        std::this_thread::sleep_for(1ms);
        return 0;
      },
      [&](int&) {
        --alive;
        ++stops;
      });
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        for (int j = 0; j < 50; ++j) {
          auto ref = shared.ref();
          ASSERT_TRUE(ref);
          auto copy = ref;
        }
      });
    }
  }
  EXPECT_GE(starts.load(), 1);
  EXPECT_EQ(starts.load(), stops.load());
  EXPECT_EQ(alive.load(), 0);
}
