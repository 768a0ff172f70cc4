#pragma once
// Stand-in for NSRunLoop: each thread has one run loop; other threads (timers, display
// links) hand it blocks, which run only while its thread runs the loop.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

inline const std::string NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";

class NSRunLoop {
public:
  // The calling thread's run loop (made on first use, kept until the thread ends; others
  // may hold it longer).
  static std::shared_ptr<NSRunLoop> currentRunLoop();

  // Queues a block for the loop in a mode; callable from any thread.
  void performInModes(const std::string& mode, std::function<void()> block);
  // Runs blocks queued for the mode until `seconds` from now have passed (at least one
  // wait). Only the loop's own thread may call it.
  void runModeBeforeDate(const std::string& mode, double seconds);

  NSRunLoop();
  ~NSRunLoop();
  NSRunLoop(const NSRunLoop&) = delete;
  NSRunLoop& operator=(const NSRunLoop&) = delete;

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};
