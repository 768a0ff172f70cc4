// How `enroll` takes its code from standard input and waits for work off the runtime.

#include "enrollment_code.h"
#include "off_runtime.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// The first line alone is taken, trimmed of Unicode white space; what follows stays unread.
TEST(LinkClientEnrollInput, TakesTheFirstLineTrimmedAndLeavesTheRest) {
  const struct {
    const char* name;
    std::string input;
    std::string code;
    std::string left;
  } cases[] = {
      {"blanks and CR LF", "  ABCDE-FGHJK \r\nsecond\n", "ABCDE-FGHJK", "second\n"},
      {"no line feed", "abcde fghjk", "abcde fghjk", ""},
      {"ideographic and no-break spaces",
       "\xe3\x80\x80"
       "ABCDEFGHJK\xc2\xa0\n",
       "ABCDEFGHJK", ""},
      {"code on the second line", "\nABCDE-FGHJK\n", "", "ABCDE-FGHJK\n"},
      {"not UTF-8",
       "ABCDE\xff"
       "FGHJK\nrest",
       "", "rest"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()),
              static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    EXPECT_EQ(link_client::read_enrollment_code(fds[0]), c.code);
    std::string left;
    char buffer[64];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
      left.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    EXPECT_EQ(left, c.left);
  }
}

// The task gets the work's result, its exception, or, past the limit, a stopped and finished
// work: nothing it touches outlives the wait.
TEST(LinkClientEnrollInput, WorkOffTheRuntimeEndsBeforeTheTaskGoesOn) {
  link_client::runtime_t runtime{2};
  std::atomic<bool> finished{false};
  bool in_time = true;
  runtime.drive([&]() -> boost::asio::awaitable<std::uint8_t> {
    in_time = co_await link_client::on_own_thread_within(
        std::chrono::milliseconds{50}, [&](std::stop_token stop) {
          while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
          }
          finished = true;
        });
    co_return 0;
  });
  EXPECT_FALSE(in_time);
  EXPECT_TRUE(finished);

  int value = 0;
  runtime.drive([&]() -> boost::asio::awaitable<std::uint8_t> {
    in_time = co_await link_client::on_own_thread_within(std::chrono::hours{1},
                                                         [&](std::stop_token) { value = 7; });
    co_await link_client::on_own_thread([&] { value += 1; });
    co_return 0;
  });
  EXPECT_TRUE(in_time);
  EXPECT_EQ(value, 8);

  EXPECT_THROW(runtime.drive([]() -> boost::asio::awaitable<std::uint8_t> {
    co_await link_client::on_own_thread([] { throw std::runtime_error{"broken"}; });
    co_return 0;
  }),
               std::runtime_error);
}

} // namespace
