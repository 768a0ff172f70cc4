#pragma once
// The bounded first-in-first-out queue that hands items from one producer thread to one
// consumer thread on the media and control paths. The producer never blocks: an offer to a
// full queue fails at once and hands the item back, and the producer decides what to do.
// The consumer either blocks until an item arrives or the queue is stopped, or takes without
// waiting.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace gs_video::lbq {

enum class OfferStatus { Queued, Full, Stopped };

template <class T> struct Offer {
  OfferStatus status = OfferStatus::Queued;
  std::optional<T> refused; // the item, handed back when not queued

  bool queued() const { return status == OfferStatus::Queued; }
};

template <class T> class Lbq {
public:
  explicit Lbq(std::size_t maximum) : maximum_{maximum} {}
  Lbq(const Lbq&) = delete;
  Lbq& operator=(const Lbq&) = delete;

  Offer<T> offer(T item) {
    bool was_empty = false;
    {
      std::lock_guard lock{mutex_};
      if (stopped_) {
        return {OfferStatus::Stopped, std::move(item)};
      }
      if (items_.size() >= maximum_) {
        return {OfferStatus::Full, std::move(item)};
      }
      was_empty = items_.empty();
      items_.push_back(std::move(item));
    }
    // A consumer only waits while the queue is empty, so only that transition wakes one.
    if (was_empty) {
      cv_.notify_one();
    }
    return {};
  }

  // Blocks while the queue is empty and running; none once it is stopped, even with items
  // left in it.
  std::optional<T> wait_take() {
    std::unique_lock lock{mutex_};
    cv_.wait(lock, [this] { return stopped_ || !items_.empty(); });
    return take_locked();
  }

  // None at once when the queue is empty or stopped.
  std::optional<T> try_take() {
    std::lock_guard lock{mutex_};
    return take_locked();
  }

  // Every queued item, oldest first; the queue is left empty. Waiters are not woken: there
  // is nothing for them to take.
  std::vector<T> flush() {
    std::lock_guard lock{mutex_};
    std::vector<T> out;
    out.reserve(items_.size());
    for (auto& item : items_) {
      out.push_back(std::move(item));
    }
    items_.clear();
    return out;
  }

  // For good: later offers fail with Stopped, and every waiter returns none.
  void stop() {
    {
      std::lock_guard lock{mutex_};
      stopped_ = true;
    }
    cv_.notify_all();
  }

  bool stopped() const {
    std::lock_guard lock{mutex_};
    return stopped_;
  }
  std::size_t size() const {
    std::lock_guard lock{mutex_};
    return items_.size();
  }
  std::size_t maximum() const { return maximum_; }

private:
  std::optional<T> take_locked() {
    if (stopped_ || items_.empty()) {
      return std::nullopt;
    }
    std::optional<T> item{std::move(items_.front())};
    items_.pop_front();
    return item;
  }

  const std::size_t maximum_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool stopped_ = false;
};

} // namespace gs_video::lbq
