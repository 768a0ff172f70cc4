// Sessions join, send and leave from several threads while the service thread ticks and the
// local API changes settings; run under ThreadSanitizer by scripts/tsan-coach.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coach/coach.h"
#include "coach/coach_wire.h"
#include "coach_service/tests/coach_service_fixture.h"

namespace {

using coach_test::fake_session_t;

std::vector<std::uint8_t> pointer_at(std::uint16_t seq) {
  coach::pointer_t pointer;
  pointer.flags = 1;
  pointer.seq = seq;
  pointer.point = {static_cast<std::uint16_t>(seq * 97), 30000};
  pointer.generation = 1;
  return coach::encode(pointer);
}

std::vector<std::uint8_t> ink_piece(std::uint16_t stroke) {
  coach::ink_t ink;
  ink.flags = 0x3;
  ink.stroke = stroke;
  ink.generation = 1;
  ink.points = {{1000, 1000}, {2000, 3000}, {4000, 2000}};
  return coach::encode(ink);
}

TEST(CoachServiceThreads, SessionsComeAndGoWhileTheServiceRuns) {
  coach_test::reset_service();
  coach::start();
  std::atomic<int> late_sends{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &late_sends] {
      for (int round = 0; round < 15; ++round) {
        // Two threads share each key, so rejoins take participants over under load.
        fake_session_t session{"player:" + std::to_string(t / 2), "Sofa " + std::to_string(t)};
        if (!session.begin()) {
          continue;
        }
        session.show(1280 + 16 * t, 720);
        for (std::uint16_t i = 0; i < 8; ++i) {
          session.member.receive(coach::message_type::pointer, pointer_at(i));
          session.member.receive(coach::message_type::ink, ink_piece(i));
        }
        session.member.receive(coach::message_type::mode, coach::encode_mode(7));
        session.member.set_hidden(round % 2 == 0);
        auto renamed = session.identity;
        renamed.allowed = round % 3 != 0;
        session.member.update(renamed);
        session.member.end();
        const auto seen = session.sent().size();
        std::this_thread::yield();
        if (session.sent().size() != seen) {
          ++late_sends;
        }
      }
    });
  }
  std::thread api{[&done] {
    while (!done) {
      coach::set_settings({coach::mode_e::point, true, 2000});
      coach::set_settings({coach::mode_e::draw, true, 4000});
      coach::clear_all();
      (void)coach::status();
      (void)coach::active();
      (void)coach::guest_person("g", "0");
      std::this_thread::yield();
    }
  }};
  for (auto& thread : threads) {
    thread.join();
  }
  done = true;
  api.join();
  coach::stop();
  EXPECT_EQ(late_sends.load(), 0);
  for (int key = 0; key < 3; ++key) {
    EXPECT_FALSE(coach::person("player:" + std::to_string(key)));
  }
  coach_test::reset_service();
}

} // namespace
