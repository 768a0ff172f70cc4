#pragma once
// Thread-safe hand-over between the engine's threads: a one-value event, a bounded FIFO
// queue, a mailbox of named events and queues, and a reference-counted context that the
// first user starts and the last one stops.
//
// Every wait can be ended for good by stopping the event or queue; that is how threads
// are told to finish. Nothing here reports errors: an absent value is the "false value"
// (false, an empty pointer or an empty optional).

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace safe {

namespace detail {

template <class T> struct is_owning_ptr : std::false_type {};
template <class T> struct is_owning_ptr<std::shared_ptr<T>> : std::true_type {};
template <class T, class D> struct is_owning_ptr<std::unique_ptr<T, D>> : std::true_type {};

// What an event holds: a bool as such, an owning pointer as such (empty = no value),
// anything else in an optional.
template <class T>
using event_status_t =
    std::conditional_t<std::is_same_v<T, bool> || is_owning_ptr<T>::value, T, std::optional<T>>;

// What a queue pop gives: an owning pointer as such, anything else in an optional.
template <class T>
using queue_status_t = std::conditional_t<is_owning_ptr<T>::value, T, std::optional<T>>;

using steady_t = std::chrono::steady_clock;

// now + d, saturated so that a huge time-out means "no time-out" rather than a
// wrapped-around deadline in the past.
template <class Rep, class Period>
steady_t::time_point deadline_after(std::chrono::duration<Rep, Period> d) {
  using ns_t = std::chrono::duration<long double, std::nano>;
  const auto now = steady_t::now();
  const ns_t room = steady_t::time_point::max() - now;
  const ns_t wanted = d;
  if (wanted <= ns_t::zero()) {
    return now;
  }
  if (!(wanted < room)) {
    return steady_t::time_point::max();
  }
  return now + std::chrono::duration_cast<steady_t::duration>(wanted);
}

} // namespace detail

template <class T> class event_t {
public:
  using status_t = detail::event_status_t<T>;

  // Stores a value built from args and wakes every waiter; ignored once stopped.
  template <class... Args> void raise(Args&&... args) {
    std::lock_guard lg{mutex_};
    if (!continue_) {
      return;
    }
    if (has_value()) {
      ++superseded_;
    }
    if constexpr (is_optional) {
      status_.emplace(std::forward<Args>(args)...);
    } else {
      status_ = status_t(std::forward<Args>(args)...);
    }
    cv_.notify_all();
  }

  // How many values were replaced by a later one before anyone took them: for an event
  // that hands over the newest picture, the pictures its taker was too busy to see.
  std::uint64_t superseded() {
    std::lock_guard lg{mutex_};
    return superseded_;
  }

  // Running and holding a value (for bool: holding true). Never waits.
  bool peek() {
    std::lock_guard lg{mutex_};
    return continue_ && has_value();
  }

  // Waits for a value and takes it; the false value once stopped.
  status_t pop() {
    std::unique_lock ul{mutex_};
    cv_.wait(ul, [this] { return !continue_ || has_value(); });
    if (!continue_) {
      return status_t{};
    }
    return take();
  }

  // Like pop(), but gives up at now + duration. A value that is still there when the
  // event has been stopped is left where it is.
  template <class Rep, class Period> status_t pop(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock ul{mutex_};
    const auto deadline = detail::deadline_after(duration);
    while (true) {
      if (has_value()) {
        return continue_ ? take() : status_t{};
      }
      if (!continue_) {
        return status_t{};
      }
      if (cv_.wait_until(ul, deadline) == std::cv_status::timeout) {
        return continue_ && has_value() ? take() : status_t{};
      }
    }
  }

  // Waits until a value is present or the event is stopped; the value stays.
  status_t view() {
    std::unique_lock ul{mutex_};
    if (!continue_) {
      return status_t{};
    }
    cv_.wait(ul, [this] { return !continue_ || has_value(); });
    return status_;
  }

  // Waits in steps of duration: a wake-up without a value starts a new full step; one
  // whole step without a wake-up ends the wait. The value stays.
  template <class Rep, class Period> status_t view(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock ul{mutex_};
    if (!continue_) {
      return status_t{};
    }
    if (duration <= duration.zero()) {
      return status_;
    }
    while (continue_ && !has_value()) {
      if (cv_.wait_until(ul, detail::deadline_after(duration)) == std::cv_status::timeout) {
        break;
      }
    }
    return status_;
  }

  // Running again with no value; wakes nobody.
  void reset() {
    std::lock_guard lg{mutex_};
    continue_ = true;
    status_ = status_t{};
  }

  // Ends every wait now and ignores later raises.
  void stop() {
    std::lock_guard lg{mutex_};
    continue_ = false;
    cv_.notify_all();
  }

  bool running() {
    std::lock_guard lg{mutex_};
    return continue_;
  }

private:
  static constexpr bool is_optional = !std::is_same_v<T, bool> && !detail::is_owning_ptr<T>::value;

  bool has_value() const { return static_cast<bool>(status_); }

  status_t take() {
    if constexpr (std::is_same_v<T, bool>) {
      return std::exchange(status_, false);
    } else {
      return std::exchange(status_, status_t{});
    }
  }

  bool continue_{true};
  status_t status_{};
  std::uint64_t superseded_ = 0;
  std::condition_variable cv_;
  std::mutex mutex_;
};

// What a raise into a full queue does.
enum class overflow_e {
  drop_backlog, // discard everything queued, then keep the new element
  refuse,       // keep the backlog and refuse the new element
};

template <class T> class queue_t {
public:
  using status_t = detail::queue_status_t<T>;

  explicit queue_t(std::uint32_t max_elements = 32, overflow_e overflow = overflow_e::drop_backlog)
      : max_elements_{max_elements}, overflow_{overflow} {}

  // False when stopped. Never blocks: a full queue drops its backlog (or refuses the
  // element, as it was made), so a consumer that falls behind sees a gap.
  template <class... Args> bool raise(Args&&... args) {
    std::lock_guard lg{mutex_};
    if (!continue_) {
      return false;
    }
    if (queue_.size() >= max_elements_) {
      if (overflow_ == overflow_e::refuse) {
        return false;
      }
      queue_.clear();
    }
    queue_.emplace_back(std::forward<Args>(args)...);
    cv_.notify_all();
    return true;
  }

  bool peek() {
    std::lock_guard lg{mutex_};
    return continue_ && !queue_.empty();
  }

  // Waits for the oldest element; the false value once stopped, also for a waiter.
  status_t pop() {
    std::unique_lock ul{mutex_};
    cv_.wait(ul, [this] { return !continue_ || !queue_.empty(); });
    if (!continue_) {
      return status_t{};
    }
    return take();
  }

  // Waits in steps of duration like event_t::view(duration). An element that is there
  // when it looks is returned, even if the queue was stopped meanwhile.
  template <class Rep, class Period> status_t pop(std::chrono::duration<Rep, Period> duration) {
    std::unique_lock ul{mutex_};
    if (!continue_) {
      return status_t{};
    }
    if (duration <= duration.zero()) {
      return queue_.empty() ? status_t{} : take();
    }
    while (queue_.empty()) {
      if (!continue_) {
        return status_t{};
      }
      if (cv_.wait_until(ul, detail::deadline_after(duration)) == std::cv_status::timeout) {
        return queue_.empty() ? status_t{} : take();
      }
    }
    return take();
  }

  // Wakes every waiter; queued elements stay until the queue is destroyed.
  void stop() {
    std::lock_guard lg{mutex_};
    continue_ = false;
    cv_.notify_all();
  }

  bool running() {
    std::lock_guard lg{mutex_};
    return continue_;
  }

private:
  status_t take() {
    status_t out{std::move(queue_.front())};
    queue_.erase(queue_.begin());
    return out;
  }

  bool continue_{true};
  std::uint32_t max_elements_;
  overflow_e overflow_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> queue_;
};

class mail_raw_t;
using mail_t = std::shared_ptr<mail_raw_t>;

// An event or queue handed out by a mailbox. It keeps the mailbox alive, and tells it
// when it goes so that the key can be used again at once.
template <class P> class post_t : public P {
public:
  template <class... Args>
  explicit post_t(mail_t mail, Args&&... args)
      : P(std::forward<Args>(args)...), mail_{std::move(mail)} {}
  post_t(const post_t&) = delete;
  post_t& operator=(const post_t&) = delete;
  ~post_t();

private:
  mail_t mail_;
};

// A table of named posts. Always owned through a shared pointer (std::make_shared).
// One key is always used with one post type.
class mail_raw_t : public std::enable_shared_from_this<mail_raw_t> {
public:
  template <class T> using event_t = std::shared_ptr<post_t<safe::event_t<T>>>;
  template <class T> using queue_t = std::shared_ptr<post_t<safe::queue_t<T>>>;

  template <class T> event_t<T> event(std::string_view key) { return get<safe::event_t<T>>(key); }

  template <class T> queue_t<T> queue(std::string_view key) {
    return get<safe::queue_t<T>>(key, std::uint32_t{32});
  }

  // Removes the first entry (in key order) whose post is gone; at most one per call.
  void cleanup() {
    std::lock_guard lg{mutex_};
    for (auto it = posts_.begin(); it != posts_.end(); ++it) {
      if (it->second.post.expired()) {
        posts_.erase(it);
        return;
      }
    }
  }

private:
  struct entry_t {
    std::weak_ptr<void> post;
    const std::type_info* type;
  };

  template <class P, class... Args>
  std::shared_ptr<post_t<P>> get(std::string_view key, Args&&... args) {
    std::lock_guard lg{mutex_};
    auto it = posts_.find(key);
    if (it != posts_.end()) {
      if (auto alive = it->second.post.lock()) {
        assert(*it->second.type == typeid(P) && "mailbox key used with two post types");
        return std::static_pointer_cast<post_t<P>>(alive);
      }
    }
    auto post = std::make_shared<post_t<P>>(shared_from_this(), std::forward<Args>(args)...);
    posts_.insert_or_assign(std::string{key}, entry_t{post, &typeid(P)});
    return post;
  }

  std::mutex mutex_;
  std::map<std::string, entry_t, std::less<>> posts_;
};

template <class P> post_t<P>::~post_t() {
  // Before the mailbox reference goes: this may be what keeps the mailbox alive.
  mail_->cleanup();
}

// A process-wide T that exists only while referenced: the first ref() builds and starts
// it, the last release stops and destroys it. Start and stop run under the mutex, so a
// start never overlaps a stop.
template <class T> class shared_t {
public:
  using start_fn_t = std::function<int(T&)>;
  using stop_fn_t = std::function<void(T&)>;

  class ptr_t {
  public:
    ptr_t() = default;

    ptr_t(const ptr_t& other) : owner_{other.owner_} {
      if (owner_) {
        std::lock_guard lg{owner_->mutex_};
        ++owner_->count_;
      }
    }

    ptr_t(ptr_t&& other) noexcept : owner_{std::exchange(other.owner_, nullptr)} {}

    ptr_t& operator=(const ptr_t& other) {
      if (this != &other) {
        ptr_t copy{other};
        release();
        owner_ = std::exchange(copy.owner_, nullptr);
      }
      return *this;
    }

    ptr_t& operator=(ptr_t&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }

    ~ptr_t() { release(); }

    void release() {
      if (!owner_) {
        return;
      }
      auto* owner = std::exchange(owner_, nullptr);
      std::lock_guard lg{owner->mutex_};
      if (--owner->count_ == 0) {
        owner->stop_(*owner->object_);
        owner->object_.reset();
      }
    }

    T* get() const { return owner_ ? &*owner_->object_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return owner_ != nullptr; }

  private:
    friend class shared_t;
    explicit ptr_t(shared_t* owner) : owner_{owner} {}

    shared_t* owner_{nullptr};
  };

  shared_t(start_fn_t start, stop_fn_t stop) : start_{std::move(start)}, stop_{std::move(stop)} {}
  shared_t(const shared_t&) = delete;
  shared_t& operator=(const shared_t&) = delete;

  // Empty when the start function fails (non-zero); the next ref() tries again.
  [[nodiscard]] ptr_t ref() {
    std::lock_guard lg{mutex_};
    if (count_ == 0) {
      object_.emplace();
      if (start_(*object_) != 0) {
        object_.reset();
        return ptr_t{};
      }
    }
    ++count_;
    return ptr_t{this};
  }

private:
  start_fn_t start_;
  stop_fn_t stop_;
  std::optional<T> object_;
  std::uint32_t count_{0};
  std::mutex mutex_;
};

template <class T, class FStart, class FStop>
shared_t<T> make_shared(FStart&& start, FStop&& stop) {
  return shared_t<T>(std::forward<FStart>(start), std::forward<FStop>(stop));
}

} // namespace safe

// Keys of the engine's mailboxes.
namespace mail {
#define TF_MAIL_KEY(x)                                                                             \
  inline constexpr std::string_view x {                                                            \
#x                                                                                             \
  }
// Process-wide and per session: event<bool>.
TF_MAIL_KEY(shutdown);
// Process-wide: event<bool>.
TF_MAIL_KEY(broadcast_shutdown);
// Process-wide: queue of std::unique_ptr<video::packet_raw_t>.
TF_MAIL_KEY(video_packets);
// Process-wide: queue of (session pointer, util::buffer_t<std::uint8_t>) pairs.
TF_MAIL_KEY(audio_packets);
// Process-wide: event<int>, a display index.
TF_MAIL_KEY(switch_display);
// Per session: event<bool>.
TF_MAIL_KEY(idr);
// Per session: event<std::pair<std::int64_t, std::int64_t>>, first and last frame.
TF_MAIL_KEY(invalidate_ref_frames);
// Per session: event<std::unique_ptr<video::hdr_info_raw_t>>.
TF_MAIL_KEY(hdr);
// Per session: event<input::touch_port_t>.
TF_MAIL_KEY(touch_port);
// Per session: event<input::touch_port_t>.
TF_MAIL_KEY(coach_view);
// Per session: queue of platf::gamepad_feedback_msg_t.
TF_MAIL_KEY(gamepad_feedback);
#undef TF_MAIL_KEY
} // namespace mail
