// The clip routes: the list, holds, trims and deletion of the clips in memory, and the host's
// answers to the viewers' clip requests.
#include <memory>

#include <nlohmann/json.hpp>

#include "localapi/confighttp_live.h"
#include "localapi/confighttp_live_body.h"
#include "rewind/rewind_locked.h"
#include "rewind_service/rewind_clip_list.h"
#include "rewind_service/rewind_clips.h"

namespace confighttp {

namespace {

using rewind_track::save_error_e;

http_server::fields_t no_framing() {
  return {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "frame-ancestors 'none';"}};
}

} // namespace

void clip_save_error(const https_response_t& response, save_error_e code,
                     std::string_view message) {
  switch (code) {
  case save_error_e::not_found:
    not_found(response, message);
    return;
  case save_error_e::refused:
    conflict(response, message);
    return;
  case save_error_e::released:
    send_json(
        response, 410,
        nlohmann::json{{"error", std::string{message}}, {"status", false}, {"status_code", 410}});
    return;
  case save_error_e::none:
  case save_error_e::invalid:
    break;
  }
  bad_request(response, message);
}

void getTallowfenClips(https_response_t response, https_request_t request) {
  handle_route(response, request, {},
               [&] { send_status_response(response, rewind_track::clips_json()); });
}

void deleteTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    if (!rewind_track::delete_clip(live::path_id(request), {})) {
      not_found(response, "No such clip");
      return;
    }
    live::send_no_content(response);
  });
}

void holdTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true, .log_request = false}, [&] {
    live::with_body(response, request, "HoldTallowfenClip", [&](const nlohmann::json& body) {
      const auto enabled = live::boolean(body, "enabled");
      if (!enabled) {
        bad_request(response, "'enabled' must be a boolean");
        return;
      }
      std::string error;
      auto clip = rewind_track::hold_clip(live::path_id(request), *enabled, error);
      if (!clip) {
        conflict(response, error);
        return;
      }
      send_status_response(response, nlohmann::json{{"clip", std::move(*clip)}});
    });
  });
}

void trimTallowfenClip(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "TrimTallowfenClip", [&](const nlohmann::json& body) {
      const auto start_ms = live::integer(body, "start_ms");
      const auto end_ms = live::integer(body, "end_ms");
      const bool titled = body.is_object() && body.contains("title");
      if (!start_ms || !end_ms || (titled && !body.at("title").is_string())) {
        bad_request(response, "'start_ms' and 'end_ms' must be integers and 'title' a string");
        return;
      }
      const auto title = titled ? body.at("title").get<std::string>() : std::string{};
      auto code = save_error_e::none;
      std::string message;
      auto clip = rewind_track::trim_clip(live::path_id(request), *start_ms, *end_ms, title, {},
                                          code, message);
      if (!clip) {
        clip_save_error(response, code, message);
        return;
      }
      send_status_response(response, std::move(*clip));
    });
  });
}

void answerTallowfenClipRequest(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(
        response, request, "AnswerTallowfenClipRequest", [&](const nlohmann::json& body) {
          const auto allow = live::boolean(body, "allow");
          if (!allow) {
            bad_request(response, "'allow' must be a boolean");
            return;
          }
          bool flags[] = {false, true}; // always, sound
          const char* names[] = {"always", "sound"};
          for (int i = 0; i < 2; ++i) {
            if (!body.contains(names[i])) {
              continue;
            }
            const auto value = live::boolean(body, names[i]);
            if (!value) {
              bad_request(response, std::string{"'"} + names[i] + "' must be a boolean");
              return;
            }
            flags[i] = *value;
          }
          if (!rewind_track::answer_clip(live::path_id(request), *allow, flags[0], flags[1])) {
            not_found(response, "No such clip request");
            return;
          }
          live::send_no_content(response);
        });
  });
}

void getTallowfenClipPreview(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    auto mp4 = rewind_track::clip_preview(live::path_id(request));
    if (!mp4) {
      not_found(response, "No such clip request");
      return;
    }
    auto headers = no_framing();
    headers.insert(headers.begin(), {{"Content-Type", "video/mp4"}, {"Cache-Control", "no-store"}});
    // Sent straight from locked memory, which the callback keeps until the bytes are out.
    const auto size = mp4->size;
    auto writer = response->stream(200, size, std::move(headers), false);
    if (!writer || size == 0) {
      return;
    }
    auto held = std::make_shared<rewind_track::secure_buffer_t>(std::move(*mp4));
    writer->write({held->data, held->size}, [held](bool) {});
  });
}

} // namespace confighttp
