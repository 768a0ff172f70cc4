#include "shell/join_window.h"

#include "core/app_state.h"
#include "core/helpers.h"
#include "core/known_hosts.h"
#include "core/windows.h"
#include "shell/shell.h"
#include "tls/tls.h"

namespace shell {
namespace {

struct viewer_url_t {
  std::string origin; // scheme://authority
  std::string path;
  std::string query_and_fragment; // "?q#f" as written
};

std::optional<viewer_url_t> split_viewer_url(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) {
    return std::nullopt;
  }
  const auto path_start = url.find_first_of("/?#", scheme_end + 3);
  viewer_url_t parts;
  parts.origin = url.substr(0, path_start);
  if (path_start == std::string::npos) {
    parts.path = "/";
    return parts;
  }
  const auto rest_start = url.find_first_of("?#", path_start);
  parts.path = url.substr(path_start, rest_start == std::string::npos ? std::string::npos
                                                                      : rest_start - path_start);
  if (parts.path.empty()) {
    parts.path = "/";
  }
  if (rest_start != std::string::npos) {
    parts.query_and_fragment = url.substr(rest_start);
  }
  return parts;
}

} // namespace

std::string join_window_title(const std::string& host, std::uint16_t port) {
  std::string title = "Kestrove \u00b7 ";
  title += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 443) {
    title += ":" + std::to_string(port);
  }
  return title;
}

webshell::Result<std::string> open_join_window(const webshell::App& app, const JoinTarget& target) {
  auto state = app.state<core::AppState>();
  if (!state) {
    return webshell::Result<std::string>::fail("The app isn't ready yet.");
  }
  const std::string label = "join-" + std::to_string(state->next_join_number.fetch_add(1));
  const auto viewer = split_viewer_url(target.viewer_url);
  if (!viewer) {
    return webshell::Result<std::string>::fail("That viewer address isn't a URL.");
  }
  std::string start = target.viewer_url;
  if (target.digest) {
    if (auto error = core::remember_known_host(*state, target.host, target.port, *target.digest,
                                               target.replace_identity)) {
      return webshell::Result<std::string>::fail(*error);
    }
    state->join_connections.with([&](auto& connections) {
      connections[label] = core::JoinConnection{viewer->origin + "/", tls::pinned_client(*target.digest)};
    });
    start = core::protocol_url("tfjoin", viewer->path + viewer->query_and_fragment);
  }
  webshell::WindowOptions options;
  options.label = label;
  options.url = start;
  options.title = join_window_title(target.host, target.port);
  options.width = 1280;
  options.height = 760;
  options.min_width = 480;
  options.min_height = 320;
  options.visible = false;
  options.on_page_load = core::log_page_load;
  options.on_navigation = [start](const std::string& url) { return core::same_origin(start, url); };
  options.on_new_window = [](const std::string&) {};
  auto built = app.build_window(std::move(options));
  if (!built) {
    state->join_connections.with([&](auto& connections) { connections.erase(label); });
    return webshell::Result<std::string>::fail(built.error);
  }
  const auto shell_state = app.state<Shell>();
  if (shell_state && shell_state->prefs().fullscreen_join) {
    built.value->set_fullscreen(true);
  }
  core::reveal_window(*built.value);
  return webshell::Result<std::string>::ok(label);
}

} // namespace shell
