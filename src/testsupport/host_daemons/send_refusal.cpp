#include "send_refusal.h"

#include <atomic>

#include "host_commands.h"

namespace host_services {

send_refusal_t::send_refusal_t(int first_port, int last_port) {
  static std::atomic<int> made{0};
  table_ = unique_name("sendrefusal", std::to_string(made++).c_str());
  if ((error_ = missing_program("nft"))) {
    return;
  }
  const std::string ports = std::to_string(first_port) + "-" + std::to_string(last_port);
  set_ = true;
  error_ = run_all({
      "nft add table inet " + table_,
      "nft add chain inet " + table_ + " out '{ type filter hook output priority 0; }'",
      "nft add rule inet " + table_ + " out udp sport " + ports + " drop",
      "nft add rule inet " + table_ + " out udp dport " + ports + " drop",
  });
  if (error_) {
    lift();
  }
}

send_refusal_t::~send_refusal_t() {
  lift();
}

void send_refusal_t::lift() {
  if (set_) {
    run("nft delete table inet " + table_);
    set_ = false;
  }
}

} // namespace host_services
