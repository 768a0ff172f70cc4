// The bounded hand-off queue: offers that never block, the blocking and the waiting-free
// takes, flush, and stop waking a blocked consumer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "gs_video/lbq.h"

using gs_video::lbq::Lbq;
using gs_video::lbq::OfferStatus;
using namespace std::chrono_literals;

TEST(Lbq, FullQueueHandsTheItemBackUntilOneIsTaken) {
  Lbq<std::unique_ptr<int>> q{2};
  EXPECT_FALSE(q.try_take()) << "empty: none at once";
  EXPECT_TRUE(q.offer(std::make_unique<int>(1)).queued());
  EXPECT_TRUE(q.offer(std::make_unique<int>(2)).queued());
  auto refused = q.offer(std::make_unique<int>(3));
  EXPECT_EQ(refused.status, OfferStatus::Full);
  ASSERT_TRUE(refused.refused && *refused.refused);
  EXPECT_EQ(**refused.refused, 3) << "a move-only item comes back whole";
  EXPECT_EQ(*q.try_take().value(), 1);
  EXPECT_TRUE(q.offer(std::move(*refused.refused)).queued());
  EXPECT_EQ(*q.wait_take().value(), 2);
  EXPECT_EQ(*q.wait_take().value(), 3);
}

TEST(Lbq, FlushReturnsItemsInOrderAndMakesRoom) {
  Lbq<std::string> q{3};
  for (const char* s : {"a", "b", "c"}) {
    ASSERT_TRUE(q.offer(s).queued());
  }
  EXPECT_EQ(q.offer("d").status, OfferStatus::Full);
  EXPECT_EQ(q.flush(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(q.size(), 0u);
  EXPECT_TRUE(q.offer("d").queued());
  EXPECT_EQ(q.try_take(), "d");
}

TEST(Lbq, StopWakesABlockedConsumerAndRefusesLaterOffers) {
  Lbq<int> q{4};
  auto taken = std::async(std::launch::async, [&] { return q.wait_take(); });
  EXPECT_EQ(taken.wait_for(50ms), std::future_status::timeout) << "blocks while empty";
  q.stop();
  ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(taken.get());
  auto refused = q.offer(7);
  EXPECT_EQ(refused.status, OfferStatus::Stopped) << "also when there is room";
  EXPECT_EQ(refused.refused, 7);
}

TEST(Lbq, AStoppedQueueWithItemsStillGivesNone) {
  Lbq<int> q{4};
  ASSERT_TRUE(q.offer(1).queued());
  q.stop();
  EXPECT_FALSE(q.wait_take());
  EXPECT_FALSE(q.try_take());
  EXPECT_EQ(q.size(), 1u) << "the item stays queued";
}

TEST(Lbq, AnOfferWakesTheBlockedConsumer) {
  Lbq<int> q{4};
  auto taken = std::async(std::launch::async, [&] { return q.wait_take(); });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(q.offer(42).queued());
  ASSERT_EQ(taken.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(taken.get(), 42);
}
