#pragma once
// A local firewall rule that refuses every UDP datagram sent from or to a range of loopback
// ports, as a host firewall does: each send on such a socket fails with EPERM at once. The
// rule lives in an nftables table of this process's own, removed on lift or destruction, so
// it touches only the ports the test picked.

#include <optional>
#include <string>

namespace host_services {

class send_refusal_t {
public:
  send_refusal_t(int first_port, int last_port);
  ~send_refusal_t();
  send_refusal_t(const send_refusal_t&) = delete;
  send_refusal_t& operator=(const send_refusal_t&) = delete;

  // Why the rule could not be set (not root, no nft), or empty once sends are refused.
  const std::optional<std::string>& error() const { return error_; }
  // Lets sends through again.
  void lift();

private:
  std::string table_;
  bool set_ = false;
  std::optional<std::string> error_;
};

} // namespace host_services
