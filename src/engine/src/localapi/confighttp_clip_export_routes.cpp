// The routes by which a clip is made and leaves memory: taking one of the last seconds (or a
// cloud clip part of them), its download or preview by byte range, the path the desktop app
// saved it to, and sharing a clip in memory as a cloud clip part.
#include <nlohmann/json.hpp>

#include "localapi/confighttp_live.h"
#include "localapi/confighttp_live_body.h"
#include "rewind_service/rewind_clip_export.h"
#include "rewind_service/rewind_clips.h"
#include "rewind_service/rewind_cloud_share.h"

namespace confighttp {

namespace {

using rewind_track::save_error_e;

void send_cloud_part(const https_response_t& response, std::optional<nlohmann::json> part,
                     const std::string& error) {
  if (!part) {
    bad_request(response, error);
    return;
  }
  auto request_id = part->value("request", nlohmann::json{});
  send_status_response(
      response, nlohmann::json{{"request", std::move(request_id)}, {"cloud", std::move(*part)}});
}

} // namespace

void takeTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "TakeTallowfenClip", [&](const nlohmann::json& body) {
      const int seconds = live::int32_or(body, "seconds", 30);
      const int longest = rewind_track::max_clip_seconds();
      if (seconds < 10 || seconds > longest) {
        bad_request(response, "'seconds' must be 10-" + std::to_string(longest));
        return;
      }
      std::string error;
      if (body.is_object() && body.contains("cloud_clip")) {
        const auto& named = body.at("cloud_clip");
        const auto cloud_clip = named.is_string() ? named.get<std::string>() : std::string{};
        const int part_index = live::int32_or(body, "part_index", 0);
        const auto account = body.contains("account") && body.at("account").is_string()
                                 ? body.at("account").get<std::string>()
                                 : std::string{};
        auto part = rewind_track::take_cloud_clip(seconds, cloud_clip, part_index, account, error);
        send_cloud_part(response, std::move(part), error);
        return;
      }
      auto clip = rewind_track::take_clip(seconds, error);
      if (!clip) {
        bad_request(response, error);
        return;
      }
      nlohmann::json reply;
      for (const char* key : {"id", "duration_ms", "width", "height", "fragment_ms", "cuts_ms"}) {
        if (clip->contains(key)) {
          reply[key] = clip->at(key);
        }
      }
      reply["clip"] = std::move(*clip);
      send_status_response(response, std::move(reply));
    });
  });
}

void getTallowfenClipMp4(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    const auto range = request->header("range").value_or(std::string_view{});
    const auto preview =
        http_server::find_arg(http_server::parse_query(request->query_string), "preview") == "1";
    auto code = save_error_e::none;
    std::string message;
    auto clip = rewind_track::clip_mp4(live::path_id(request), range, preview, code, message);
    if (!clip) {
      clip_save_error(response, code, message);
      return;
    }
    rewind_track::send_clip_range(response, std::move(*clip),
                                  {{"Content-Type", "video/mp4"},
                                   {"Accept-Ranges", "bytes"},
                                   {"Cache-Control", "no-store"},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"X-Frame-Options", "DENY"},
                                   {"Content-Security-Policy", "frame-ancestors 'none';"}},
                                  {{"Accept-Ranges", "bytes"},
                                   {"X-Frame-Options", "DENY"},
                                   {"Content-Security-Policy", "frame-ancestors 'none';"}});
  });
}

void saveTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SaveTallowfenClip", [&](const nlohmann::json& body) {
      if (!body.is_object() || !body.contains("file") || !body.at("file").is_string()) {
        bad_request(response, "'file' must be the full path of the saved .mp4");
        return;
      }
      auto code = save_error_e::none;
      std::string message;
      auto clip = rewind_track::save_clip(live::path_id(request),
                                          body.at("file").get<std::string>(), code, message);
      if (!clip) {
        clip_save_error(response, code, message);
        return;
      }
      send_status_response(response, nlohmann::json{{"clip", std::move(*clip)}});
    });
  });
}

void shareTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .log_request = false}, [&] {
    live::with_body(response, request, "ShareTallowfenClip", [&](const nlohmann::json& body) {
      const auto cloud_clip = body.value("cloud_clip", std::string{});
      const int part_index = live::int32_or(body, "part_index", 0);
      const auto account = body.value("account", std::string{});
      std::string error;
      auto part =
          rewind_track::share_clip(live::path_id(request), cloud_clip, part_index, account, error);
      send_cloud_part(response, std::move(part), error);
    });
  });
}

} // namespace confighttp
