#include "core/protocols.h"

#include "core/helpers.h"
#include "engine/engine.h"
#include "logger.h"
#include "logging/logging.h"
#include "proxy/proxy.h"
#include "tls/http_client.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a broken escape stays.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A decimal number of at most `max`, one leading "+" allowed.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

struct url_split_t {
  std::string path;
  std::optional<std::string> query;
};

url_split_t split(std::string_view url) {
  std::string_view rest = url;
  if (const auto authority = url.find("://"); authority != std::string_view::npos) {
    rest = url.substr(authority + 3);
    const auto start = rest.find_first_of("/?#");
    rest = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
  }
  rest = rest.substr(0, rest.find('#'));
  const auto question = rest.find('?');
  url_split_t parts{std::string{rest.substr(0, question)}, std::nullopt};
  if (parts.path.empty()) {
    parts.path = "/";
  }
  if (question != std::string_view::npos) {
    parts.query = std::string{rest.substr(question + 1)};
  }
  return parts;
}

thumbnail::DisplayChoice display_choice(const engine::Engine& link, const std::string& id) {
  thumbnail::DisplayChoice choice;
  auto answer = link.request("GET", "/api/tallowfen/share/sources");
  const auto* sources = std::get_if<nlohmann::json>(&answer);
  if (sources == nullptr || !sources->is_object()) {
    return choice;
  }
  const auto displays = sources->find("displays");
  if (displays == sources->end() || !displays->is_array()) {
    return choice;
  }
  for (const auto& display : *displays) {
    if (!display.is_object()) {
      continue;
    }
    const auto found = display.find("id");
    if (found == display.end() || !found->is_string() || found->get<std::string>() != id) {
      continue;
    }
    const auto name = display.find("display_name");
    if (name != display.end() && name->is_string() && !name->get<std::string>().empty()) {
      choice.kind = thumbnail::DisplayChoice::Kind::named;
      choice.name = name->get<std::string>();
    } else if (const auto primary = display.find("primary");
               primary != display.end() && primary->is_boolean() && primary->get<bool>()) {
      choice.kind = thumbnail::DisplayChoice::Kind::primary;
    }
    break;
  }
  return choice;
}

webshell::Response serve_thumbnail(const HostProtocol& protocol, const engine::Engine& link,
                                   const webshell::Request& request, const url_split_t& url) {
  if (request.method != "GET") {
    return thumbnail::empty_response(405);
  }
  const auto key = parse_thumbnail_query(url.query.value_or(""));
  if (!key) {
    return thumbnail::empty_response(400);
  }
  if (protocol.cache) {
    if (auto hit = protocol.cache->lookup(*key)) {
      return thumbnail::image_response(std::move(*hit));
    }
  }
  thumbnail::DisplayChoice choice;
  if (key->kind == thumbnail::Kind::display) {
    choice = display_choice(link, key->id);
  }
  std::optional<std::string> picture;
  if (protocol.capture) {
    try {
      webshell::runtime::spawn_blocking([&] { picture = protocol.capture(*key, choice); }).get();
    } catch (...) {
      picture.reset();
    }
  }
  if (!picture) {
    return thumbnail::empty_response(404);
  }
  if (protocol.cache) {
    protocol.cache->insert(*key, *picture);
  }
  return thumbnail::image_response(std::move(*picture));
}

} // namespace

std::optional<thumbnail::Key> parse_thumbnail_query(std::string_view query) {
  std::optional<std::string> id;
  std::optional<thumbnail::Kind> kind;
  std::optional<std::uint32_t> width;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) {
      continue;
    }
    const auto equals = pair.find('=');
    const std::string name = form_decode(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string{} : form_decode(pair.substr(equals + 1));
    if (name == "id") {
      if (!value.empty() && value.size() <= 256) {
        id = value;
      }
    } else if (name == "type") {
      if (value == "window") {
        kind = thumbnail::Kind::window;
      } else if (value == "display") {
        kind = thumbnail::Kind::display;
      } else {
        return std::nullopt;
      }
    } else if (name == "w") {
      const auto number = parse_number(value, std::numeric_limits<std::uint32_t>::max());
      if (!number) {
        return std::nullopt;
      }
      width = static_cast<std::uint32_t>(*number);
    }
  }
  if (!kind || !id) {
    return std::nullopt;
  }
  if (*kind == thumbnail::Kind::window) {
    const auto number = parse_number(*id, std::numeric_limits<std::uint64_t>::max());
    if (!number || *number == 0) {
      return std::nullopt;
    }
  }
  thumbnail::Key key;
  key.id = *id;
  key.kind = *kind;
  key.width = std::clamp<std::uint32_t>(width.value_or(320), 32, 1280);
  return key;
}

webshell::Response serve_host_request(const HostProtocol& protocol, const std::string& label,
                                      const webshell::Request& request) {
  // Only the app's own windows reach the engine, each for what it shows: a join window shows
  // another host's pages, the indicator only draws.
  if (auto refused = proxy::admit(label, request)) {
    return std::move(*refused);
  }
  const auto link = protocol.state ? protocol.state->engine() : nullptr;
  if (!link) {
    return proxy::html_response(
        503, "Kestrove isn't running",
        "The Kestrove engine on this PC stopped. Open Kestrove from the tray to check it.");
  }
  const auto url = split(request.url);
  if (url.path == "/_app/thumbnail") {
    return serve_thumbnail(protocol, *link, request, url);
  }
  const std::string base = link->url("/");
  for (int retry = 0;; ++retry) {
    const webshell::Headers token{{engine::token_header, link->token()}};
    auto forwarded = link->client() ? proxy::forward(request, base, *link->client(), token,
                                                     std::string{host_csp}, false)
                                    : proxy::Forwarded{};
    if (!forwarded.response) {
      logger.warn("host proxy: " + (forwarded.failure ? describe_error(forwarded.failure->error)
                                                      : std::string{"no client for the engine"}));
      protocol.state->engine_wake.notify();
      return proxy::html_response(
          502, "Can't reach the engine",
          "Kestrove couldn't talk to the engine on this PC. It may be restarting; try again in a "
          "moment.");
    }
    if (forwarded.response->status == 401 && retry == 0 && link->reload_token()) {
      continue;
    }
    return std::move(*forwarded.response);
  }
}

webshell::Response serve_join_request(AppState& state, const std::string& label,
                                      const webshell::Request& request) {
  auto connection = state.join_connections.with(
      [&](auto& connections) -> std::optional<JoinConnection> {
        const auto found = connections.find(label);
        if (found == connections.end()) {
          return std::nullopt;
        }
        return found->second;
      });
  if (!connection || !connection->client) {
    return proxy::html_response(403, "Not available", "This window isn't connected to a host.");
  }
  auto forwarded = proxy::forward(request, connection->base, *connection->client, {}, std::nullopt,
                                  true, join_body_limit);
  if (!forwarded.response) {
    logger.warn("join proxy: " + (forwarded.failure ? describe_error(forwarded.failure->error)
                                                    : std::string{"no answer"}));
    return proxy::html_response(502, "Can't reach the host",
                                "The host's computer didn't answer, or its identity changed. Close "
                                "this window and open the link again.");
  }
  return std::move(*forwarded.response);
}

void handle_host_request(const webshell::App& app, const std::string& label,
                         webshell::Request request, webshell::SchemeResponder responder) {
  // Refusals are answered here at once; only admitted requests cost a task.
  if (auto refused = proxy::admit(label, request)) {
    responder.respond(std::move(*refused));
    return;
  }
  HostProtocol protocol{app.state<AppState>(), app.state<thumbnail::Cache>()};
  webshell::runtime::spawn([protocol = std::move(protocol), label, request = std::move(request),
                            responder = std::move(responder)] {
    responder.respond(serve_host_request(protocol, label, request));
  });
}

void handle_join_request(const webshell::App& app, const std::string& label,
                         webshell::Request request, webshell::SchemeResponder responder) {
  auto state = app.state<AppState>();
  webshell::runtime::spawn([state = std::move(state), label, request = std::move(request),
                            responder = std::move(responder)] {
    if (!state) {
      responder.respond(
          proxy::html_response(403, "Not available", "This window isn't connected to a host."));
      return;
    }
    responder.respond(serve_join_request(*state, label, request));
  });
}

} // namespace core
