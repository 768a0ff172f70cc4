#pragma once
// An unbounded channel with many senders and one receiver. A send after the receiver is gone
// is dropped without a word.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestrove_player::channel {

template <typename T> struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  bool receiver_alive = true;
};

template <typename T> class Sender {
public:
  explicit Sender(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
  // False when the receiver is gone.
  bool send(T value) const {
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

private:
  std::shared_ptr<State<T>> state_;
};

template <typename T> class Receiver {
public:
  explicit Receiver(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver() {
    if (!state_) return;
    const std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  T recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty(); });
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  std::optional<T> try_recv() {
    const std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

private:
  std::shared_ptr<State<T>> state_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make() {
  auto state = std::make_shared<State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

} // namespace kestrove_player::channel
