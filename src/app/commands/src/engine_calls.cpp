#include "commands/engine_calls.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "shell/guards.h"
#include "shell/shell.h"
#include "tls/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>

namespace commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view not_running = "Kestrove isn't running.";

json lost_reply() {
  return {{"status", 0}, {"body", nullptr}, {"dropped", true}};
}

// The failure or one of its causes is a time-out.
bool timed_out(const tls::HttpFailure& failure) {
  return failure.kind == tls::FailureKind::timeout;
}

} // namespace

bool engine_path_allowed(std::string_view path) {
  if (path.size() < 5 || path.size() > 512 || path.substr(0, 5) != "/api/") {
    return false;
  }
  if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) {
    return false;
  }
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 33 || byte > 126 || c == '\\' || c == '#') {
      return false;
    }
  }
  return true;
}

std::variant<json, std::string> engine_call(core::AppState* state, shell::Shell* shell,
                                            std::string_view method, std::string_view path,
                                            const json* body) {
  if (method != "GET" && method != "POST" && method != "DELETE") {
    return std::string{"Unsupported method."};
  }
  if (!engine_path_allowed(path)) {
    return std::string{not_running};
  }
  auto link_or_error = shell::engine_or_error(state);
  if (auto* error = std::get_if<std::string>(&link_or_error)) {
    return *error;
  }
  const auto link = std::get<std::shared_ptr<engine::Engine>>(std::move(link_or_error));
  const bool changes = method != "GET";
  const bool restart = method == "POST" && path == "/api/restart";

  tls::HttpRequest request;
  request.method = std::string{method};
  request.url = link->url(path);
  request.timeout = restart ? 8000ms : 20000ms;
  const bool with_body = body != nullptr && !body->is_null();
  if (with_body) {
    request.body = body->dump();
  }
  bool resent_transport = false;
  bool resent_token = false;
  std::variant<json, std::string> outcome;
  for (;;) {
    request.headers = {{engine::token_header, link->token()}};
    if (with_body) {
      request.headers.emplace_back("Content-Type", "application/json");
    }
    auto result = link->client() ? link->client()->send(request) : tls::HttpResult{};
    if (!result.response) {
      const auto& failure = result.failure;
      if (method == "GET" && !resent_transport && !(failure && timed_out(*failure))) {
        resent_transport = true;
        continue;
      }
      // Nothing reached the engine when the connection was never made.
      if (!failure || !failure->after_connect) {
        outcome = std::string{not_running};
      } else {
        outcome = lost_reply();
      }
      break;
    }
    if (result.response->status == 401 && !resent_token && link->reload_token()) {
      resent_token = true;
      continue;
    }
    auto parsed = json::parse(result.response->body, nullptr, false);
    if (parsed.is_discarded()) {
      parsed = nullptr;
    }
    outcome = json{{"status", result.response->status}, {"body", std::move(parsed)}};
    break;
  }
  if (changes && state != nullptr) {
    if (const auto* reply = std::get_if<json>(&outcome); restart && reply != nullptr) {
      const int status = (*reply)["status"].get<int>();
      if ((status >= 200 && status <= 299) || reply->contains("dropped")) {
        state->watch_engine_closely();
      }
    }
    state->engine_wake.notify();
    if (path == "/api/config" && shell != nullptr) {
      shell->set_platform(std::nullopt);
    }
  }
  return outcome;
}

std::optional<std::string> hosting_set(core::AppState* state, shell::Shell& shell, bool enabled,
                                       const std::function<void()>& push) {
  auto link_or_error = shell::engine_or_error(state);
  if (auto* error = std::get_if<std::string>(&link_or_error)) {
    return *error;
  }
  const auto link = std::get<std::shared_ptr<engine::Engine>>(std::move(link_or_error));
  shell.hosting_busy = true;
  push();
  const json body = {{"enabled", enabled}};
  auto result = link->request("POST", "/api/tallowfen/hosting", &body);
  shell.hosting_busy = false;
  std::optional<std::string> answer;
  if (auto* error = std::get_if<engine::EngineError>(&result)) {
    answer = error->message;
  } else {
    shell.switched_hosting(enabled);
  }
  state->engine_wake.notify();
  push();
  return answer;
}

} // namespace commands
