#pragma once
// A small window that repaints itself in another colour every few milliseconds: a screen that
// changes as fast as any capture reads it. A still desktop is captured once and then sends
// nothing new, which says nothing about frame rates.

#include <atomic>
#include <string>
#include <thread>


namespace tf::testsupport {

class x_ticker_t {
public:
  struct options_t {
    int x = 0;
    int y = 0;
    int size = 16;
  };
  // On the X display named `display`, at the given place (override-redirect, above the rest).
  x_ticker_t(const std::string& display, options_t options);
  ~x_ticker_t();
  x_ticker_t(const x_ticker_t&) = delete;
  x_ticker_t& operator=(const x_ticker_t&) = delete;
  bool ok() const { return m_ok; }

private:
  std::atomic<bool> m_stop{false};
  bool m_ok = false;
  std::thread m_thread;
};

} // namespace tf::testsupport
