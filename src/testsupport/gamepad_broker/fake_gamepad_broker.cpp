#include "fake_gamepad_broker.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test {

namespace {

using record_t = std::array<std::uint8_t, fake_gamepad_broker_t::record_size>;

std::uint32_t get32(const record_t& r, std::size_t at) {
  return std::uint32_t{r[at]} | std::uint32_t{r[at + 1]} << 8 | std::uint32_t{r[at + 2]} << 16 |
         std::uint32_t{r[at + 3]} << 24;
}

void put32(record_t& r, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

std::string text_at(const record_t& r, std::size_t at, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(r.data() + at);
  return std::string(begin, strnlen(begin, size));
}

bool all_zero(const record_t& r, std::size_t from, std::size_t to) {
  return std::all_of(r.begin() + static_cast<std::ptrdiff_t>(from),
                     r.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t b) { return b == 0; });
}

bool read_all(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, data + got, size - got, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

fake_gamepad_broker_t::fake_gamepad_broker_t(std::string socket_path, uid_t peer_uid)
    : path_{std::move(socket_path)}, peer_uid_{peer_uid} {
  ::unlink(path_.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener_ < 0 || path_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("fake broker: no socket");
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error(std::string("fake broker: ") + std::strerror(errno));
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

fake_gamepad_broker_t::~fake_gamepad_broker_t() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& server : servers_) {
    server.join();
  }
  for (int fd : open_fds_) {
    ::close(fd);
  }
  ::close(listener_);
  ::unlink(path_.c_str());
}

void fake_gamepad_broker_t::set_behaviour(behaviour_e behaviour, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  behaviour_ = behaviour;
  delay_ = delay;
}

void fake_gamepad_broker_t::set_create_answer(std::uint32_t status, std::string text) {
  std::lock_guard lock(mutex_);
  create_status_ = status;
  create_text_ = std::move(text);
}

void fake_gamepad_broker_t::accept_loop() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0 && errno != EINTR) {
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        return;
      }
    }
    if (!(p.revents & POLLIN)) {
      continue;
    }
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != peer_uid_) {
      std::lock_guard lock(mutex_);
      ++refused_;
      ::close(fd);
      changed_.notify_all();
      continue;
    }
    std::lock_guard lock(mutex_);
    ++connections_;
    newest_ = fd;
    open_fds_.push_back(fd);
    servers_.emplace_back([this, fd] { serve(fd); });
    changed_.notify_all();
  }
}

void fake_gamepad_broker_t::answer(int fd, std::uint32_t status, const std::string& text) {
  record_t r{};
  put32(r, 0, 1);
  put32(r, 4, 9);
  put32(r, 8, status);
  std::memcpy(r.data() + 964, text.data(), std::min<std::size_t>(text.size(), 256));
  std::lock_guard lock(write_mutex_);
  write_all(fd, r.data(), r.size());
}

void fake_gamepad_broker_t::serve(int fd) {
  auto record = std::make_unique<record_t>();
  auto& r = *record;
  while (read_all(fd, r.data(), r.size())) {
    const std::uint32_t kind = get32(r, 4);
    if (get32(r, 0) != 1) {
      break;
    }
    if (kind == 5) {
      created_t c;
      c.family = get32(r, 16);
      c.bus = get32(r, 20);
      c.vendor_id = get32(r, 24);
      c.product_id = get32(r, 28);
      c.version = get32(r, 32);
      c.input_report_id = get32(r, 36);
      c.input_report_size = get32(r, 40);
      c.output_report_size = get32(r, 44);
      const std::uint32_t length = std::min<std::uint32_t>(get32(r, 48), 8192);
      c.name = text_at(r, 68, 128);
      c.manufacturer = text_at(r, 196, 128);
      c.identity = text_at(r, 324, 128);
      c.descriptor.assign(r.begin() + 1220, r.begin() + 1220 + length);
      c.zero_fields_clean = get32(r, 8) == 0 && get32(r, 12) == 0 && all_zero(r, 52, 68) &&
                            all_zero(r, 452, 1220) && all_zero(r, 1220 + length, r.size());
      std::uint32_t status;
      std::string text;
      {
        std::lock_guard lock(mutex_);
        created_.push_back(std::move(c));
        status = create_status_;
        text = create_text_;
      }
      changed_.notify_all();
      answer(fd, status, text);
      if (status != 0) {
        break;
      }
    } else if (kind == 6) {
      const std::uint32_t length = std::min<std::uint32_t>(get32(r, 12), 1024);
      behaviour_e behaviour;
      std::chrono::milliseconds delay;
      {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(r.begin() + 1220, r.begin() + 1220 + length);
        behaviour = behaviour_;
        delay = delay_;
      }
      changed_.notify_all();
      if (behaviour == behaviour_e::disconnect) {
        break;
      }
      if (behaviour == behaviour_e::silent) {
        continue;
      }
      if (behaviour == behaviour_e::slow) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, delay, [&] { return stopping_; });
      }
      if (behaviour == behaviour_e::short_record) {
        record_t half{};
        put32(half, 0, 1);
        put32(half, 4, 9);
        std::lock_guard lock(write_mutex_);
        write_all(fd, half.data(), half.size() / 2);
        continue;
      }
      if (behaviour == behaviour_e::garbage) {
        record_t bad{};
        put32(bad, 0, 77);
        put32(bad, 4, 9);
        std::lock_guard lock(write_mutex_);
        write_all(fd, bad.data(), bad.size());
        continue;
      }
      answer(fd, 0, "");
    } else if (kind == 7) {
      std::lock_guard lock(mutex_);
      ++closes_;
      changed_.notify_all();
      break;
    }
  }
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_RDWR);
  if (newest_ == fd) {
    newest_ = -1;
  }
  // The descriptor stays open (shut down) until the broker goes, so its number is not
  // reused while a test still sends on it.
}

bool fake_gamepad_broker_t::send_output(const std::vector<std::uint8_t>& report) {
  record_t r{};
  put32(r, 0, 1);
  put32(r, 4, 8);
  put32(r, 12, static_cast<std::uint32_t>(report.size()));
  std::copy_n(report.begin(), std::min<std::size_t>(report.size(), 8192), r.begin() + 1220);
  return send_raw(std::vector<std::uint8_t>(r.begin(), r.end()));
}

bool fake_gamepad_broker_t::send_raw(const std::vector<std::uint8_t>& bytes) {
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = newest_;
  }
  if (fd < 0) {
    return false;
  }
  std::lock_guard lock(write_mutex_);
  return write_all(fd, bytes.data(), bytes.size());
}

bool fake_gamepad_broker_t::wait_for(const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds{20});
  }
  return true;
}

std::vector<fake_gamepad_broker_t::created_t> fake_gamepad_broker_t::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<std::vector<std::uint8_t>> fake_gamepad_broker_t::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

int fake_gamepad_broker_t::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

int fake_gamepad_broker_t::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int fake_gamepad_broker_t::refused_peers() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

} // namespace test
