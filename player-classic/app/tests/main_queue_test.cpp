// The Dispatch main queue on the player's main thread: Qt's event loop and the session's SDL
// wait run blocks queued from any thread as they come, with no turn of the test's own.

#include "mainqueue.h"

#include <dispatch/dispatch.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(MainQueue, TheApplicationsEventLoopRunsBlocksFromOtherThreadsInOrderOnTheMainThread)
{
  MainQueue::serveInQtLoop();
  std::vector<int> ran;
  bool allOnMain = true;
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; i++) {
      dispatch_async(dispatch_get_main_queue(), [&, i] {
        allOnMain = allOnMain && pthread_main_np();
        ran.push_back(i);
      });
    }
    // A thread that waits for the main thread has its answer while the loop runs.
    dispatch_sync(dispatch_get_main_queue(), [&] { ran.push_back(3); });
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC), dispatch_get_main_queue(), [&] {
      ran.push_back(4);
      QCoreApplication::exit(7);
    });
    workerDone = true;
  });

  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  limit.start(10000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Only a loop that served nothing leaves the worker waiting on the main queue.
  while (!workerDone) {
    macsim::dispatch::run_main_queue_for(10ms);
  }
  worker.join();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(MainQueue, TheSessionsSdlWaitRunsBlocksAsTheyComeAndReturnsTheOtherEvents)
{
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  {
    MainQueue::SdlEvents events;
    std::atomic<bool> ran{false};
    std::atomic<bool> onMain{false};
    std::thread worker([&] {
      std::this_thread::sleep_for(50ms);
      dispatch_async(dispatch_get_main_queue(), [&] {
        onMain = pthread_main_np() != 0;
        ran = true;
      });
      // The stream's own event comes once the block has run, or late without a wait that ran it.
      for (int i = 0; i < 300 && !ran; i++) {
        std::this_thread::sleep_for(10ms);
      }
      SDL_Event event{};
      event.type = SDL_USEREVENT;
      event.user.code = 42;
      SDL_PushEvent(&event);
    });
    SDL_Event event{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(events.wait(&event, 10000), 1);
    worker.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(onMain.load());
    EXPECT_EQ(event.type, SDL_USEREVENT);
    EXPECT_EQ(event.user.code, 42);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // With nothing coming the wait ends at its time.
    EXPECT_EQ(events.wait(&event, 50), 0);
  }
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

} // namespace
