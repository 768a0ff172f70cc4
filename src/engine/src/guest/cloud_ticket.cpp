// Placeholder until link enrolment and ticket signing land: this computer has no cloud
// signing key yet, so no owner ticket can verify.
#include "guest/cloud_ticket.h"

#include "core/logging.h"

namespace cloud_ticket {

std::variant<owner_ticket_t, std::string> verify_owner(std::string_view ticket,
                                                       std::string_view signing_key,
                                                       std::string_view /*host_id*/,
                                                       std::chrono::system_clock::time_point) {
  if (!ticket.starts_with(owner_prefix)) {
    return std::string{"not an owner API ticket"};
  }
  if (signing_key.empty()) {
    TF_LOG(debug) << "cloud_ticket: placeholder, no signing key to check owner tickets with";
    return std::string{"this computer is not enrolled with the cloud service"};
  }
  return std::string{"signature check unavailable"};
}

} // namespace cloud_ticket
