#pragma once
// A TCP connection of one exchange: resolved and connected with a time-out per address,
// then per-read and per-write time-outs; writes never raise SIGPIPE.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gs_http/error.h"
#include "gs_http/response.h"

namespace gs_http::detail {

class TcpStream {
public:
  // Tries each address of (host, port) in the resolver's order, each with
  // min(timeout, 5 s) to connect; the last failure when none connects.
  static Result<TcpStream> connect(const std::string& host, std::uint16_t port,
                                   std::chrono::nanoseconds timeout);

  TcpStream(TcpStream&& other) noexcept : fd_{other.fd_} { other.fd_ = -1; }
  TcpStream& operator=(TcpStream&&) = delete;
  ~TcpStream();

  int fd() const { return fd_; }
  ReadOutcome read(std::span<std::uint8_t> into);
  std::optional<IoError> write_all(std::span<const std::uint8_t> bytes);

private:
  explicit TcpStream(int fd) : fd_{fd} {}
  int fd_ = -1;
};

} // namespace gs_http::detail
