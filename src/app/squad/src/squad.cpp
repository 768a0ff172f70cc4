#include "squad/squad.h"

#include "context/assets.h"
#include "core/windows.h"
#include "shell/push.h"
#include "shell/state.h"
#include "webshell/context.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace squad {
namespace {

using nlohmann::json;

constexpr const char* invalid_id = "Invalid squad identifier";
constexpr const char* not_allowed = "Not allowed from this window";

std::string lowered(std::string_view text) {
  std::string out{text};
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> dumped(const std::optional<json>& body) {
  return body ? std::optional<std::string>{body->dump()} : std::nullopt;
}

// The cloud's web app: beside the configured cloud, or the default one.
std::string cloud_web_url(const webshell::App& app) {
  const auto cloud = app.state<cloud::Cloud>();
  return shell::web_url(cloud ? cloud->base_url() : std::string{cloud::default_url});
}

} // namespace

bool check_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_';
  });
}

std::variant<CloudRequest, std::string> cloud_request(std::string_view operation,
                                                      std::string_view id,
                                                      const std::optional<json>& body) {
  // The id passed check_id (or is empty), so it is one path segment as it stands.
  const std::string squad = "/squads/" + std::string{id};
  if (operation == "list") {
    return CloudRequest{"GET", "/squads", std::nullopt};
  }
  if (operation == "get") {
    return CloudRequest{"GET", squad, std::nullopt};
  }
  if (operation == "create") {
    return CloudRequest{"POST", "/squads", dumped(body)};
  }
  if (operation == "join") {
    return CloudRequest{"POST", squad + "/join", "{}"};
  }
  if (operation == "focus") {
    return CloudRequest{"PUT", squad + "/me", dumped(body)};
  }
  if (operation == "leave") {
    return CloudRequest{"DELETE", squad + "/me", std::nullopt};
  }
  if (operation == "invite") {
    return CloudRequest{"POST", squad + "/invites", dumped(body)};
  }
  if (operation == "ticket") {
    json ticket = {{"intent", "watch"}, {"squad", nullptr}};
    if (body && body->is_object() && body->contains("squad")) {
      ticket["squad"] = body->at("squad");
    }
    return CloudRequest{"POST", "/computers/" + std::string{id} + "/connect", ticket.dump()};
  }
  return std::string{"Unknown squad operation"};
}

std::variant<json, std::string> call(const webshell::App& app, const std::string& label,
                                     std::string_view operation,
                                     const std::optional<std::string>& id,
                                     const std::optional<json>& body, const Send& send) {
  const bool squad_window = label.starts_with(label_prefix);
  if (label != core::main_label && !squad_window) {
    return std::string{not_allowed};
  }
  if (operation == "close") {
    if (!squad_window) {
      return std::string{"Not a Squad window"};
    }
    app.run_on_main_sync([&] {
      if (auto window = app.get_window(label)) {
        window->close();
      }
    });
    return json(nullptr);
  }
  if (operation == "bootstrap") {
    const auto state = shell::build_state(app);
    json answer = json::object();
    for (const char* key : {"identity", "prefs", "friends"}) {
      answer[key] = state.is_object() && state.contains(key) ? state.at(key) : json(nullptr);
    }
    return answer;
  }
  if (id && !check_id(*id)) {
    return std::string{invalid_id};
  }
  auto request = cloud_request(operation, id.value_or(""), body);
  if (auto* refusal = std::get_if<std::string>(&request)) {
    return std::move(*refusal);
  }
  auto reply = send(std::get<CloudRequest>(request));
  if (auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return std::move(error->message);
  }
  auto value = json::parse(std::get<std::string>(reply), nullptr, false);
  if (value.is_discarded()) {
    return cloud::offline("the squad reply is not JSON").message;
  }
  return value;
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  const auto scheme = lowered(url.substr(0, colon));
  auto authority = url.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The port follows the last colon that is not inside an IPv6 literal.
  std::string_view host = authority;
  std::string_view port;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
      })) {
    return std::nullopt;
  }
  const bool default_port =
      (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
  std::string origin = scheme + "://" + lowered(host);
  if (!port.empty() && !default_port) {
    origin += ":" + std::string{port};
  }
  return origin;
}

webshell::WindowOptions window_options(const std::string& id, const std::string& origin) {
  webshell::WindowOptions options;
  options.label = label_prefix + id;
  options.url = webshell::app_url("index.html?squad=" + id);
  options.title = "Squad · Kestrove";
  options.width = 1280;
  options.height = 800;
  options.min_width = 320;
  options.min_height = 480;
  options.on_page_load = core::log_page_load;
  // The app's own pages, and the frames of the cloud's web app that the policy lets in.
  options.on_navigation = [origin](const std::string& url) {
    return core::same_origin(origin, url) || core::main_navigation_allowed(url);
  };
  options.on_new_window = [](const std::string&) {};
  options.on_web_resource = [origin](const webshell::Request& request,
                                     webshell::Response& response) {
    context::allow_frames_from(request, response, origin);
  };
  return options;
}

std::optional<std::string> open_window(const webshell::App& app, const std::string& label,
                                       const std::string& id) {
  if (label != core::main_label) {
    return std::string{not_allowed};
  }
  if (!check_id(id)) {
    return std::string{invalid_id};
  }
  std::optional<std::string> failure;
  app.run_on_main_sync([&] {
    if (auto window = app.get_window(label_prefix + id)) {
      core::reveal_window(*window);
      return;
    }
    const auto origin = origin_of(cloud_web_url(app));
    if (!origin) {
      failure = "The cloud's address is not a URL.";
      return;
    }
    auto built = app.build_window(window_options(id, *origin));
    if (!built) {
      failure = built.error;
    }
  });
  return failure;
}

} // namespace squad
