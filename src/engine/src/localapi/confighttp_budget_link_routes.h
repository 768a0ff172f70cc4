#pragma once
// The routes of the host's upload budget, of the link to the link server and of the network
// check. Enrolment, attestation and the network check wait for a child program or for STUN
// answers; they answer from a held-work lane, never from the local API's worker.

#include <functional>
#include <string_view>

#include "guest_links/link_oneshot.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

// The upload budget: its status for a codec, and the goal, the guests' caps and forgetting.
void getTallowfenStreamBudget(https_response_t response, https_request_t request);
void setTallowfenStreamBudget(https_response_t response, https_request_t request);

// The link client's status, enrolment with a code, and vouching for the app's device.
void getTallowfenLink(https_response_t response, https_request_t request);
void enrollTallowfenLink(https_response_t response, https_request_t request);
void attestTallowfenDevice(https_response_t response, https_request_t request);

// STUN probes of the configured servers from the viewers' UDP range, with a verdict.
void getTallowfenNetworkCheck(https_response_t response, https_request_t request);

// Attestation takes the desktop app's token alone: a request with any Authorization header
// (a login, an owner ticket) is answered 401 "App token required" here, and true returned.
bool refuse_authorization_header(const https_response_t& response, const https_request_t& request);

// The one-shot link client runs the link routes make; by default the engine's own.
struct link_runs_t {
  std::function<link_client::enroll_result_t(std::string_view code)> enroll;
  std::function<link_client::attest_result_t(std::string_view device_key, std::string_view nonce,
                                             std::string_view authority)>
      attest;
};
// Replaces them (a test's scripted runs); empty members put the engine's own back.
void set_link_runs(link_runs_t runs);

} // namespace confighttp
