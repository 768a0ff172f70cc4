#pragma once
// The QoS mark of a media socket, shared by the platform layer and its tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <tuple>
#include <vector>

#include "platform/common.h"

struct msghdr;

namespace platf {

// Sends one prepared datagram; while the send buffer is full it waits for room up to
// wait_limit, then drops the datagram (counted, and logged once in a while). False when the
// datagram was not sent.
bool send_message(int fd, const ::msghdr& msg, std::chrono::milliseconds wait_limit);

// Live marks in the whole process. The media sockets are shared by every stream, so their
// marks are undone only when the last one goes.
extern std::atomic<int> qos_ref_count;

class qos_t : public deinit_t {
public:
  // (level, option name, value to restore), in the order they were set.
  using option_t = std::tuple<int, int, int>;

  qos_t(int sockfd, std::vector<option_t> options);
  ~qos_t() override;

  qos_t(const qos_t&) = delete;
  qos_t& operator=(const qos_t&) = delete;

private:
  int sockfd;
  std::vector<option_t> options;
};

} // namespace platf
