// The player clip routes: a player downloads (with byte ranges), trims and deletes the clips
// it took of the stream it watches. The player is known by its TLS client certificate and
// reaches only its own clips; everything else answers as if the clip did not exist.
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/logging.h"
#include "gamestream/nvhttp_internal.h"
#include "guest/player_link.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"

namespace nvhttp {

namespace {

using rewind_track::save_error_e;

const std::string& clip_id_of(const http_server::request_t& request) {
  static const std::string none;
  return request.path_match.size() > 1 ? request.path_match[1] : none;
}

// JSON integers only; an unsigned value beyond the signed range is held at its top rather
// than wrapped into a negative time.
std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  return std::nullopt;
}

} // namespace

std::string clip_requester(const http_server::endpoint_t& peer) {
  std::lock_guard auth{client_auth_mutex()};
  auto it = verified_connections.find(peer);
  if (it == verified_connections.end()) {
    return {};
  }
  const auto* record = find_client_by_cert(it->second.cert);
  if (!record || !record->enabled) {
    return {};
  }
  const auto digest = player_link::cert_sha256(record->cert);
  return digest.empty() ? std::string{} : "player:" + digest;
}

void write_clip_json(const http_server::response_ptr& response, unsigned status,
                     const nlohmann::json& value) {
  response->write(status, value.dump(),
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, false);
}

void write_clip_error(const http_server::response_ptr& response, int kind,
                      const std::string& message) {
  const unsigned status = kind == static_cast<int>(save_error_e::not_found)  ? 404
                          : kind == static_cast<int>(save_error_e::released) ? 410
                                                                             : 400;
  nlohmann::ordered_json body;
  body["error"] = message;
  body["status"] = false;
  body["status_code"] = status;
  response->write(status, body.dump(),
                  {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, false);
}

void player_clip_mp4(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  const auto requester = clip_requester(request->remote);
  const std::string range{request->header("Range").value_or("")};

  auto kind = save_error_e::none;
  std::string message;
  auto clip = rewind_track::player_clip_mp4(clip_id_of(*request), requester, range, kind, message);
  if (!clip) {
    write_clip_error(response, static_cast<int>(kind), message);
    return;
  }
  rewind_track::send_clip_range(
      response, std::move(*clip),
      {{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}},
      {{"Accept-Ranges", "bytes"}});
}

void player_clip_trim(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  const auto requester = clip_requester(request->remote);
  if (requester.empty()) {
    write_clip_error(response, static_cast<int>(save_error_e::not_found), "No such clip");
    return;
  }
  // Text nested too deeply for the parser's stack counts as no object at all.
  auto body = util::json_depth_within(request->body)
                  ? nlohmann::json::parse(request->body, nullptr, false)
                  : nlohmann::json{nlohmann::json::value_t::discarded};
  if (body.is_discarded()) {
    write_clip_error(response, static_cast<int>(save_error_e::invalid), "Expected a JSON object");
    return;
  }
  std::optional<std::int64_t> start_ms, end_ms;
  const nlohmann::json* title = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("start_ms"); it != body.end()) {
      start_ms = json_integer(*it);
    }
    if (auto it = body.find("end_ms"); it != body.end()) {
      end_ms = json_integer(*it);
    }
    if (auto it = body.find("title"); it != body.end()) {
      title = &*it;
    }
  }
  if (!start_ms || !end_ms || (title && !title->is_string())) {
    write_clip_error(response, static_cast<int>(save_error_e::invalid),
                     "start_ms and end_ms must be integers, title a string");
    return;
  }
  const std::string title_text = title ? title->get<std::string>() : std::string{};

  auto kind = save_error_e::none;
  std::string message;
  auto result = rewind_track::trim_clip(clip_id_of(*request), *start_ms, *end_ms, title_text,
                                        requester, kind, message);
  if (!result) {
    write_clip_error(response, static_cast<int>(kind), message);
    return;
  }
  (*result)["status"] = true;
  write_clip_json(response, 200, *result);
}

void player_clip_delete(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  const auto requester = clip_requester(request->remote);
  if (requester.empty() || !rewind_track::delete_clip(clip_id_of(*request), requester)) {
    write_clip_error(response, static_cast<int>(save_error_e::not_found), "No such clip");
    return;
  }
  response->write(204, {}, {}, false);
}

} // namespace nvhttp
