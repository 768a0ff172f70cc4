#pragma once
// The python3 byte server of the client tests: exact reply bytes per connection, on a free
// loopback port, with the requests it read kept for the test to look at.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace test {

class byte_server_t {
public:
  struct reply_t {
    // after_request: read the request, then reply; early: reply at once, read nothing;
    // close: read the request, then close without a reply.
    enum class kind_e { after_request, early, close } kind = kind_e::after_request;
    std::string bytes;
  };
  static reply_t after_request(std::string bytes) { return {reply_t::kind_e::after_request, std::move(bytes)}; }
  static reply_t early(std::string bytes) { return {reply_t::kind_e::early, std::move(bytes)}; }
  static reply_t close() { return {reply_t::kind_e::close, {}}; }

  struct tls_t {
    std::string cert_file;
    std::string key_file;
  };

  // family: 4 or 6.
  byte_server_t(std::vector<reply_t> replies, int family = 4, std::optional<tls_t> tls = {});
  ~byte_server_t();

  std::uint16_t port() const { return port_; }
  // The request read on connection i (empty when none was read).
  std::string request(int i) const;
  // How many connections were accepted so far.
  int connections() const;
  // Waits until the server has served every reply and ended.
  bool wait_done(std::chrono::milliseconds timeout);
  std::string output() const { return process_ ? process_->output() : std::string{}; }

private:
  temp_dir_t dir_;
  std::optional<child_process_t> process_;
  std::uint16_t port_ = 0;
  bool done_ = false;
};

} // namespace test
