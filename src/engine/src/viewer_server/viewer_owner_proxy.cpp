#include "viewer_server/viewer_owner_proxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include "config/config.h"
#include "core/log_gate.h"
#include "core/logging.h"
#include "guest/cloud_ticket.h"
#include "guest_links/link_supervisor.h"
#include "net/httpcommon.h"
#include "net/network.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_guest_helpers.h"

namespace webrtc_viewer {
namespace {

constexpr std::string_view route = "^/_owner/api/([^?]*)$";
constexpr std::string_view app_prefix = "/api/app/";
constexpr auto admin_timeout = std::chrono::seconds{15};

void reply_error(const http_server::response_ptr& response, unsigned status,
                 std::string_view error) {
  reply_json(response, status, nlohmann::json{{"status", false}, {"error", error}});
}

bool contains_ci(std::string_view text, std::string_view lower_needle) {
  return std::ranges::search(text, lower_needle, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }).begin() != text.end();
}

// A clip's whole file: the proxy forwards no Range, so every such answer is the whole clip.
bool whole_clip(std::string_view method, const std::string& captured) {
  static const std::regex mp4{"^tallowfen/clips/[^/]+/mp4$"};
  return method == "GET" && std::regex_match(captured, mp4);
}

// Whole clips in flight at once: each holds its file twice (the administration API's answer
// and the reply on its way), so however many come, the rest wait their turn and the engine's
// memory stays flat.
constexpr std::size_t clips_at_once = 2;

using turn_t = std::function<void()>; // gives the turn back; safe from any thread, once

class clip_turns_t {
public:
  // Runs start at once when a turn is free, else when one is given back.
  void take(std::function<void(turn_t)> start) {
    {
      std::lock_guard lock{mutex_};
      if (busy_ >= clips_at_once) {
        waiting_.push_back(std::move(start));
        return;
      }
      ++busy_;
    }
    start(turn());
  }

private:
  turn_t turn() {
    auto given_back = std::make_shared<std::once_flag>();
    return [this, given_back] { std::call_once(*given_back, [this] { pass_on(); }); };
  }

  void pass_on() {
    std::function<void(turn_t)> next;
    {
      std::lock_guard lock{mutex_};
      if (waiting_.empty()) {
        --busy_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    next(turn());
  }

  std::mutex mutex_;
  std::size_t busy_ = 0;
  std::deque<std::function<void(turn_t)>> waiting_;
};

clip_turns_t& clip_turns() {
  static clip_turns_t turns;
  return turns;
}

// The upstream's answer to the browser. A whole clip goes out as a streamed reply straight from
// the answer's bytes, which are wiped and let go, with the turn, once written: recorded media
// is never left behind in memory given back.
void answer_owner(const http_server::response_ptr& response, upstream_result_t result,
                  const std::string& name, const std::string& method, const std::string& logged,
                  turn_t turn) {
  if (const auto* failure = std::get_if<std::string>(&result)) {
    TF_LOG(warning) << "Owner API: admin server unreachable: " << *failure;
    reply_error(response, 502, "The admin server did not answer");
    if (turn) {
      turn();
    }
    return;
  }
  auto& answer = std::get<upstream_reply_t>(result);
  TF_LOG(debug) << "Owner API: " << name << ' ' << method << ' ' << logged << " -> "
                << answer.status_line;
  http_server::fields_t headers{{"Content-Type", answer.content_type.empty()
                                                     ? std::string{"application/json"}
                                                     : answer.content_type},
                                {"Cache-Control", "no-store"}};
  if (!turn || answer.body.empty()) {
    response->write(answer.status, std::move(answer.body), std::move(headers));
    if (turn) {
      turn();
    }
    return;
  }
  // The turn goes back with the bytes, however the reply ends.
  const auto body = std::shared_ptr<std::string>(new std::string(std::move(answer.body)),
                                                 [turn](std::string* bytes) {
                                                   OPENSSL_cleanse(bytes->data(), bytes->size());
                                                   delete bytes;
                                                   turn();
                                                 });
  const auto writer = response->stream(answer.status, body->size(), std::move(headers));
  if (!writer) {
    return;
  }
  writer->write({reinterpret_cast<const std::uint8_t*>(body->data()), body->size()},
                [body, writer](bool) {});
}

} // namespace

owner_setup_t engine_owner_setup() {
  owner_setup_t setup;
  setup.link = link_client::status();
  setup.upstream.address = "127.0.0.1";
  setup.upstream.port = net::map_port(1);
  setup.upstream.cert_file = config::nvhttp.cert;
  setup.upstream.timeout = admin_timeout;
  return setup;
}

bool plain_owner_path(std::string_view captured) {
  if (captured.empty()) {
    return true; // "/api/" itself
  }
  // A decoding upstream would see a dot or a slash in these, and so a path we never checked.
  if (contains_ci(captured, "%2e") || contains_ci(captured, "%2f")) {
    return false;
  }
  while (true) {
    const auto slash = captured.find('/');
    const auto segment = captured.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    captured.remove_prefix(slash + 1);
  }
}

std::string redacted_query(std::string_view query) {
  std::string out;
  while (true) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    const auto args = http_server::parse_query(part);
    if (!args.empty() && http::is_secret_field(args.front().first)) {
      out += part.substr(0, part.find('='));
      out += "=REDACTED";
    } else {
      out += part;
    }
    if (amp == std::string_view::npos) {
      return out;
    }
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

void owner_api(const owner_setup_t& setup, http_server::response_ptr response,
               http_server::request_ptr request) {
  const auto authorization = request->header("Authorization");
  const auto token = authorization ? bearer_token(*authorization) : std::nullopt;
  const auto checked =
      token ? cloud_ticket::verify_owner(*token, setup.link.cloud_key, setup.link.host,
                                         std::chrono::system_clock::now())
            : cloud_ticket::result_t<cloud_ticket::owner_ticket_t>{"missing owner ticket"};
  if (const auto* error = std::get_if<std::string>(&checked)) {
    if (const auto count =
            logging::peer_line_gate().tick("owner ticket refused", client_address(*request))) {
      TF_LOG(warning) << "Owner API: refused (" << *error << ")"
                      << logging::times_since_last(*count);
    }
    reply_error(response, 401, "Owner ticket required");
    return;
  }
  const auto& owner = std::get<cloud_ticket::owner_ticket_t>(checked);

  const std::string captured = request->path_match.size() > 1 ? request->path_match[1] : "";
  auto path = "/api/" + captured;
  // The desktop app's own routes stay with the desktop app.
  if (path.size() >= app_prefix.size() && path.starts_with(app_prefix)) {
    TF_LOG(warning) << "Owner API: refused " << path;
    reply_error(response, 403, "Not available through the owner API");
    return;
  }
  // Dot segments and their encodings could lead past the test above at the upstream.
  if (!plain_owner_path(captured)) {
    TF_LOG(warning) << "Owner API: refused " << path;
    reply_error(response, 400, "Bad Request");
    return;
  }

  upstream_request_t forwarded;
  forwarded.method = request->method;
  forwarded.target = path;
  auto logged = path;
  if (!request->query_string.empty()) {
    forwarded.target += "?" + request->query_string;
    logged += "?" + redacted_query(request->query_string);
  }
  // The administration API checks the ticket again.
  forwarded.headers.emplace_back("Authorization", std::string{*authorization});
  if (const auto type = request->header("Content-Type")) {
    forwarded.headers.emplace_back("Content-Type", std::string{*type});
  }
  forwarded.body = std::move(request->body);
  auto method = request->method;
  request.reset();

  const bool clip = whole_clip(method, captured);
  auto forward = [upstream = setup.upstream, forwarded = std::move(forwarded),
                  response = std::move(response), name = owner.owner_name,
                  method = std::move(method), logged = std::move(logged)](turn_t turn) mutable {
    exchange_upstream(upstream, std::move(forwarded),
                      [response = std::move(response), name = std::move(name),
                       method = std::move(method), logged = std::move(logged),
                       turn = std::move(turn)](upstream_result_t result) {
                        answer_owner(response, std::move(result), name, method, logged, turn);
                      });
  };
  if (clip) {
    clip_turns().take(std::move(forward));
  } else {
    forward(nullptr);
  }
}

void register_owner_routes(http_server::server_t& server, owner_setup_source_t setup) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    server.resource(method, route,
                    [setup](http_server::response_ptr response, http_server::request_ptr request) {
                      owner_api(setup(), std::move(response), std::move(request));
                    });
  }
}

} // namespace webrtc_viewer
