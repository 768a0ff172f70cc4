// The upload budget, link and network check routes.
#include "localapi/confighttp_budget_link_routes.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "budget/stream_budget_estimator.h"
#include "budget/stream_budget_planner.h"
#include "budget/stream_budget_vocabulary.h"
#include "config/config.h"
#include "core/json_depth.h"
#include "core/logging.h"
#include "guest/link_status.h"
#include "guest_links/link_supervisor.h"
#include "localapi/confighttp_held_work.h"
#include "localapi/confighttp_live_body.h"
#include "net/webrtc_netcheck.h"
#include "net/webrtc_transport_ice.h"
#include "video/video_status.h"

namespace confighttp {

namespace {

constexpr std::string_view link_lane = "link";
constexpr std::string_view network_check_lane = "network-check";
constexpr auto probe_wait = std::chrono::milliseconds{1500};

constexpr std::string_view guest_max_message =
    "'guest_max' height must be 0, 720, 1080, 1440 or 2160 and fps 0, 30, 60, 120 or 144";

std::mutex runs_mutex;
link_runs_t& runs() {
  static link_runs_t value;
  return value;
}

link_runs_t current_runs() {
  std::lock_guard lg{runs_mutex};
  auto value = runs();
  if (!value.enroll) {
    value.enroll = [](std::string_view code) { return link_client::enroll(code); };
  }
  if (!value.attest) {
    value.attest = [](std::string_view key, std::string_view nonce, std::string_view authority) {
      return link_client::attest_device(key, nonce, authority);
    };
  }
  return value;
}

// 0 H.264, 1 HEVC, 2 AV1, as the planner counts codecs.
int codec_of(const https_request_t& request) {
  const auto codec =
      http_server::find_arg(http_server::parse_query(request->query_string), "codec");
  if (codec == "hevc") {
    return 1;
  }
  if (codec == "av1") {
    return 2;
  }
  return 0;
}

int positive_or(std::uint32_t value, int fallback) {
  return value > 0 ? static_cast<int>(std::min<std::uint32_t>(
                         value, static_cast<std::uint32_t>(std::numeric_limits<int>::max())))
                   : fallback;
}

// A present guest cap: a JSON integer that fits an int and passes the check.
bool cap_ok(const nlohmann::json& caps, std::string_view name, bool (*accepted)(int)) {
  if (!caps.contains(name)) {
    return true;
  }
  const auto value = live::integer(caps, name);
  return value && *value >= std::numeric_limits<int>::min() &&
         *value <= std::numeric_limits<int>::max() && accepted(static_cast<int>(*value));
}

std::optional<int> cap_of(const nlohmann::json& body, std::string_view name) {
  if (!body.contains("guest_max")) {
    return std::nullopt;
  }
  const auto value = live::integer(body.at("guest_max"), name);
  return value ? std::optional<int>{static_cast<int>(*value)} : std::nullopt;
}

// The status and HTTP code of a failed attestation, by its error code.
unsigned attest_status(std::string_view error) {
  if (error == "invalid_request" || error == "wrong_authority") {
    return 400;
  }
  if (error == "not_enrolled" || error == "not_connected" || error == "not_configured") {
    return 409;
  }
  if (error == "missing_client") {
    return 503;
  }
  return 500;
}

// A member of the attestation body: "" when absent, its text when a string, else nothing.
std::optional<std::string> text_member(const nlohmann::json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) {
    return std::string{};
  }
  if (!it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

} // namespace

void set_link_runs(link_runs_t value) {
  std::lock_guard lg{runs_mutex};
  runs() = std::move(value);
}

void getTallowfenStreamBudget(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    const int codec = codec_of(request);
    int height = 1080;
    int fps = 60;
    if (const auto display = video::captured_display()) {
      height = positive_or(display->height, 1080);
      fps = positive_or(display->fps, 60);
    }
    auto document = stream_budget::host().status_json(stream_budget::config_goal(), height, fps,
                                                      codec, stream_budget::unix_now());
    const auto limits = config::stream_limits();
    document["guest_max"] = {{"height", limits.guest_max_height}, {"fps", limits.guest_max_fps}};
    send_status_response(response, std::move(document));
  });
}

void setTallowfenStreamBudget(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenStreamBudget", [&](const nlohmann::json& body) {
      if (!body.is_object()) {
        bad_request(response, "Expected a JSON object");
        return;
      }
      std::optional<stream_budget::goal_e> goal;
      if (body.contains("goal")) {
        const auto& word = body.at("goal");
        goal = word.is_string() ? stream_budget::parse_goal(word.get_ref<const std::string&>())
                                : std::nullopt;
        if (!goal) {
          bad_request(response, "'goal' must be performance, balanced or quality");
          return;
        }
      }
      const auto forget = live::boolean(body, "forget");
      if (body.contains("forget") && !forget) {
        bad_request(response, "'forget' must be a boolean");
        return;
      }
      if (body.contains("guest_max")) {
        const auto& caps = body.at("guest_max");
        if (!caps.is_object()) {
          bad_request(response, "'guest_max' must be an object");
          return;
        }
        if (!cap_ok(caps, "height", config::is_guest_max_height) ||
            !cap_ok(caps, "fps", config::is_guest_max_fps)) {
          bad_request(response, guest_max_message);
          return;
        }
      }

      if (goal) {
        const std::string word{stream_budget::to_string(*goal)};
        config::set_stream_goal(word);
        config::persist_config_option("stream_goal", word);
      }
      if (const auto height = cap_of(body, "height")) {
        config::set_stream_guest_max_height(*height);
        config::persist_config_option("stream_guest_max_height", std::to_string(*height));
      }
      if (const auto fps = cap_of(body, "fps")) {
        config::set_stream_guest_max_fps(*fps);
        config::persist_config_option("stream_guest_max_fps", std::to_string(*fps));
      }
      if (forget.value_or(false)) {
        stream_budget::host().forget(stream_budget::unix_now());
        TF_LOG(info) << "Stream budget: learned upload forgotten by the host";
      }
      getTallowfenStreamBudget(response, request);
    });
  });
}

void getTallowfenLink(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    auto document = link_client::to_json(link_client::status());
    document["server"] = config::webrtc.link_server_url;
    send_status_response(response, std::move(document));
  });
}

void enrollTallowfenLink(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "EnrollTallowfenLink", [&](const nlohmann::json& body) {
      // value() throws the library's type error for a body that is no object, or a code
      // that is no string.
      auto code = body.value("code", std::string{});
      // The link client may take up to 20 s: the worker goes on meanwhile.
      run_held(link_lane, [response, code = std::move(code), enroll = current_runs().enroll] {
        const auto result = enroll(code);
        nlohmann::json reply{{"status", result.ok}};
        if (result.ok) {
          reply["host"] = result.host;
          reply["label"] = result.label;
          reply["public_url"] = result.public_url;
        } else {
          reply["error"] = result.error;
          reply["message"] = result.message;
        }
        send_response(response, reply);
      });
    });
  });
}

bool refuse_authorization_header(const https_response_t& response, const https_request_t& request) {
  if (!request->header("authorization")) {
    return false;
  }
  send_json(
      response, 401,
      nlohmann::json{{"error", "App token required"}, {"status", false}, {"status_code", 401}});
  return true;
}

void attestTallowfenDevice(https_response_t response, https_request_t request) {
  if (refuse_authorization_header(response, request) || !require_app_token(response, request) ||
      !check_content_type(response, request, "application/json") ||
      !validate_csrf_token(response, request, get_client_id(request))) {
    return;
  }
  print_req(request);
  // A body that does not parse, or nests deeper than the parser may go, is no object.
  const auto body = util::json_depth_within(request->body)
                        ? nlohmann::json::parse(request->body, nullptr, false)
                        : nlohmann::json{};
  std::optional<std::string> device_key, nonce, authority;
  if (body.is_object()) {
    device_key = text_member(body, "device_key");
    nonce = text_member(body, "nonce");
    authority = text_member(body, "authority");
  }
  auto reply = [response](const link_client::attest_result_t& result) {
    if (result.ok) {
      send_response(response, nlohmann::json{{"status", true},
                                             {"computer", result.computer},
                                             {"signature", result.signature}});
      return;
    }
    const auto status = attest_status(result.error);
    send_json(response, status,
              nlohmann::json{{"status", false},
                             {"error", result.error},
                             {"message", result.message},
                             {"status_code", status}});
  };
  if (!device_key || !nonce || !authority) {
    link_client::attest_result_t refused;
    refused.error = "invalid_request";
    refused.message = "device_key and nonce must be strings.";
    reply(refused);
    return;
  }
  // The link client may take up to 10 s: the worker goes on meanwhile.
  run_held(link_lane, [reply, key = std::move(*device_key), nonce = std::move(*nonce),
                       authority = std::move(*authority),
                       attest = current_runs().attest] { reply(attest(key, nonce, authority)); });
}

void getTallowfenNetworkCheck(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    const auto& web = config::webrtc;
    auto ice = webrtc_transport::make_ice_config(web.webrtc_stun_servers, "", "", "", "");
    const auto port = [](int value) {
      return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
    };
    const auto port_min = port(web.webrtc_udp_port_min);
    const auto port_max = port(web.webrtc_udp_port_max);
    // The probes wait up to 1.5 s for answers: the worker goes on meanwhile.
    run_held(network_check_lane, [response, ice = std::move(ice), port_min, port_max] {
      const auto probes = webrtc_netcheck::run(ice, port_min, port_max, probe_wait);
      send_status_response(response,
                           webrtc_netcheck::to_json(probes, webrtc_netcheck::evaluate(probes)));
    });
  });
}

} // namespace confighttp
