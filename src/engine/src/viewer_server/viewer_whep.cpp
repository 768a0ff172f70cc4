#include "viewer_server/viewer_whep.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging.h"
#include "core/thread_pool.h"
#include "guest/guest_names.h"
#include "viewer_server/viewer_admit.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_record/viewer_record.h"

namespace webrtc_viewer {

namespace {

constexpr std::size_t max_offer_size = 65536;
constexpr std::size_t signalling_threads = 4;

const http_server::fields_t whep_challenge{{"WWW-Authenticate", "Bearer"}};

// Admission and negotiation wait on the invite store, the WebRTC stack and ICE gathering;
// they run here so that the server's I/O threads keep serving everyone else meanwhile. The
// threads are made on first use.
thread_pool_util::ThreadPool& workers() {
  static thread_pool_util::ThreadPool instance;
  static std::once_flag started;
  std::call_once(started, [] { instance.start(signalling_threads, "webrtc::whep"); });
  return instance;
}

std::string_view trim_offer_type(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Takes the viewer back out of the table after a failed negotiation; its end gives back the
// counts admission took. A viewer no longer in the table was ended by whoever took it out (a
// reconnect of its guest, the end of all viewers), and a second end would give them back twice.
void unregister(manager_t& manager, const std::shared_ptr<viewer_t>& viewer) {
  bool taken = false;
  {
    std::lock_guard lg{manager.mutex};
    taken = manager.viewers.erase(viewer->guest.id) > 0;
  }
  if (taken) {
    manager.finish({viewer});
  }
}

void admit_and_answer(const http_server::response_ptr& response, const std::string& token,
                      std::string address, const std::string& guest_id, const std::string& offer) {
  auto& manager = webrtc_viewer::manager();
  std::shared_ptr<viewer_t> viewer;
  if (auto refusal = admit(manager, token, std::move(address), guest_id, viewer)) {
    reply(response, refusal->status, refusal->body,
          refusal->status == 401 ? whep_challenge : http_server::fields_t{});
    return;
  }
  auto result = negotiate(manager, viewer, offer);
  if (result.status != 201) {
    unregister(manager, viewer);
    reply(response, result.status, result.body);
    return;
  }
  mark_ready(manager, viewer, "WebRTC");
  auto headers = security_headers("application/sdp");
  headers.emplace_back("Location", result.location);
  headers.emplace_back("Access-Control-Expose-Headers", "Location");
  response->write(201, std::move(result.body), std::move(headers));
}

} // namespace

bool is_sdp_content_type(std::optional<std::string_view> value) {
  if (!value) {
    return false;
  }
  const auto type = trim_offer_type(value->substr(0, value->find(';')));
  constexpr std::string_view sdp = "application/sdp";
  return type.size() == sdp.size() &&
         std::equal(type.begin(), type.end(), sdp.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

void post_whep(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto authorization = request->header("Authorization");
  const auto token = authorization ? bearer_token(*authorization) : std::nullopt;
  if (!token) {
    reply(response, 401, "Missing invite token.", whep_challenge);
    return;
  }
  if (!is_sdp_content_type(request->header("Content-Type"))) {
    reply(response, 415, "Expected application/sdp.");
    return;
  }
  if (request->body.size() > max_offer_size) {
    reply(response, 413, "Offer too large.");
    return;
  }
  auto address = client_address(*request);
  std::string guest_id;
  if (const auto header = request->header("X-Guest-Id")) {
    if (!guest_session::is_guest_id(*header)) {
      reply(response, 400, "Invalid guest id.");
      return;
    }
    guest_id = std::string{*header};
  }
  TF_LOG(debug) << "WebRTC viewer [" << address << "]: offer of " << request->body.size()
                << " bytes taken for admission";
  workers().push([response, request, token = *token, address = std::move(address),
                  guest_id = std::move(guest_id)]() mutable {
    admit_and_answer(response, token, std::move(address), guest_id, request->body);
  });
}

void delete_whep(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto& id = request->path_match.size() > 1 ? request->path_match[1] : std::string{};
  auto& manager = webrtc_viewer::manager();
  bool found = false;
  {
    std::lock_guard lg{manager.mutex};
    if (const auto at = manager.viewers.find(id); at != manager.viewers.end()) {
      at->second->supervision.closing.store(true);
      found = true;
    }
  }
  manager.wake.notify_all();
  if (found) {
    response->write(200, {}, security_headers(""));
  } else {
    reply(response, 404, "Not Found");
  }
}

void register_whep_routes(http_server::server_t& server) {
  server.resource("POST", "^/whep$", post_whep);
  server.resource("DELETE", "^/whep/([0-9a-f]{32})$", delete_whep);
}

void drain_whep_workers() { workers().drain(); }

} // namespace webrtc_viewer
