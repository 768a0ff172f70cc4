#include "core/windows.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "core/helpers.h"
#include "logger.h"
#include "logging/logging.h"
#include "webshell/json.h"
#include "webshell/plugins.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace core {
namespace {

struct url_parts_t {
  std::string scheme;
  std::string host;
  std::string path;
  std::string port;
};

url_parts_t split_url(const std::string& url) {
  url_parts_t parts;
  const auto colon = url.find(':');
  if (colon == std::string::npos) {
    parts.path = url.substr(0, url.find_first_of("?#"));
    return parts;
  }
  parts.scheme = url.substr(0, colon);
  std::size_t at = colon + 1;
  if (url.compare(at, 2, "//") == 0) {
    const auto end = url.find_first_of("/?#", at + 2);
    std::string authority =
        url.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (const auto user = authority.rfind('@'); user != std::string::npos) {
      authority.erase(0, user + 1);
    }
    std::size_t port_at = std::string::npos;
    if (!authority.empty() && authority.front() == '[') {
      parts.host = authority.substr(0, authority.find(']') + 1);
      port_at = authority.find(':', parts.host.size());
    } else {
      port_at = authority.find(':');
      parts.host = authority.substr(0, port_at);
    }
    if (port_at != std::string::npos) {
      parts.port = authority.substr(port_at + 1);
    }
    at = end == std::string::npos ? url.size() : end;
  }
  const auto end = url.find_first_of("?#", at);
  parts.path = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return parts;
}

std::string lowered(std::string text) {
  for (auto& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string effective_port(const url_parts_t& parts) {
  if (!parts.port.empty()) {
    return parts.port;
  }
  const auto scheme = lowered(parts.scheme);
  return scheme == "https" ? "443" : scheme == "http" ? "80" : "";
}

bool all_digits(std::string_view text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The strict form of a device-pairing link (see parked_link).
bool device_link_valid(std::string_view link, std::uint64_t now) {
  if (link.size() > 256) {
    return false;
  }
  const auto hash = link.find('#');
  if (hash == std::string_view::npos) {
    return false;
  }
  const std::string_view prefix = link.substr(0, hash);
  const std::string app = std::string{cloud::default_url} + "/app";
  if (prefix != "tallowfen://link-device" && prefix != app && prefix != app + "/") {
    return false;
  }
  std::vector<std::string_view> parts;
  std::string_view fragment = link.substr(hash + 1);
  for (;;) {
    const auto amp = fragment.find('&');
    parts.push_back(fragment.substr(0, amp));
    if (amp == std::string_view::npos) {
      break;
    }
    fragment.remove_prefix(amp + 1);
  }
  if (parts.size() != 4 || parts[0] != "pair=1" || !parts[1].starts_with("account=") ||
      !all_digits(device_link::param_value(parts[1]), 6) || !parts[2].starts_with("code=") ||
      !all_digits(parts[2].substr(5), 6) || !parts[3].starts_with("expires=") ||
      !all_digits(device_link::param_value(parts[3]), 10)) {
    return false;
  }
  const std::uint64_t expires = std::stoull(std::string{device_link::param_value(parts[3])});
  return now < expires && expires <= now + 305;
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The system browser, for https links the app's windows do not show themselves.
void open_in_browser(const webshell::App& app, const std::string& url) {
  if (lowered(split_url(url).scheme) != "https") {
    return;
  }
  if (auto opener = app.plugin<webshell::Opener>()) {
    const std::string error = opener->open_url(url);
    if (!error.empty()) {
      logger.warn("could not open " + url + ": " + error);
    }
  }
}

} // namespace

void log_page_load(const webshell::Window& window, webshell::PageLoadEvent event,
                   const std::string& url) {
  if (event == webshell::PageLoadEvent::finished) {
    logger.info(page_load_line(window.label(), url));
  }
}

bool same_origin(const std::string& a, const std::string& b) {
  const auto x = split_url(a);
  const auto y = split_url(b);
  return !x.scheme.empty() && lowered(x.scheme) == lowered(y.scheme) &&
         lowered(x.host) == lowered(y.host) && effective_port(x) == effective_port(y);
}

bool panel_navigation_allowed(const webshell::App& app, const std::string& origin,
                              const std::string& url) {
  if (same_origin(origin, url)) {
    return true;
  }
  open_in_browser(app, url);
  return false;
}

void open_host_panel(const webshell::App& app) {
  auto state = app.state<AppState>();
  if (!state || !state->engine()) {
    if (state) {
      state->engine_wake.notify();
    }
    show_main_window(app);
    return;
  }
  if (auto panel = app.get_window(panel_label)) {
    reveal_window(*panel);
    return;
  }
  const std::string origin = protocol_url("tfhost", "/");
  webshell::WindowOptions options;
  options.label = panel_label;
  options.url = protocol_url("tfhost", "/tallowfen");
  options.title = "Kestrove";
  options.width = 1200;
  options.height = 820;
  options.min_width = 820;
  options.min_height = 560;
  options.on_page_load = log_page_load;
  options.on_navigation = [app, origin](const std::string& url) {
    return panel_navigation_allowed(app, origin, url);
  };
  options.on_new_window = [app](const std::string& url) { open_in_browser(app, url); };
  auto built = app.build_window(std::move(options));
  if (!built) {
    logger.error("could not open the host panel: " + built.error);
  }
}

std::string parked_link(std::string_view link, std::uint64_t now) {
  const bool device_link =
      link.starts_with("tallowfen://link-device") || link.find("#pair=") != std::string_view::npos;
  if (!device_link || device_link_valid(link, now)) {
    return std::string{link};
  }
  return invalid_device_link;
}

void reveal_window(const webshell::Window& window) {
  window.unminimize();
  window.show();
  window.set_focus();
}

void refresh_main_window(const webshell::App& app) {
  if (auto main = app.get_window(main_label)) {
    main->eval("window.tallowfen && window.tallowfen.refresh()");
  }
}

std::string page_load_line(const std::string& label, const std::string& url) {
  const auto parts = split_url(url);
  return label + " loaded " + parts.scheme + "://" + parts.host + parts.path;
}

bool main_navigation_allowed(const std::string& url) {
  const auto parts = split_url(url);
  if (parts.scheme == webshell::asset_scheme || parts.host == webshell::asset_http_host) {
    return true;
  }
  logger.warn("launcher: blocked navigation to " + parts.scheme + "://" + parts.host);
  return false;
}

webshell::WindowOptions main_window_options() {
  webshell::WindowOptions options;
  options.label = main_label;
  options.url = webshell::app_url("index.html");
  options.title = "Kestrove";
  options.width = 1120;
  options.height = 740;
  options.min_width = 820;
  options.min_height = 560;
  options.on_navigation = main_navigation_allowed;
  options.on_page_load = log_page_load;
  return options;
}

void show_main_window(const webshell::App& app) {
  if (auto main = app.get_window(main_label)) {
    reveal_window(*main);
    refresh_main_window(app);
    return;
  }
  auto built = app.build_window(main_window_options());
  if (!built) {
    logger.error("could not open the launcher: " + built.error);
  }
}

void handle_deep_link(const webshell::App& app, const std::string& link) {
  if (auto state = app.state<AppState>()) {
    state->pending_link.set(parked_link(link, unix_now()));
  }
  show_main_window(app);
}

void on_second_launch(const webshell::App& app, const std::vector<std::string>& args,
                      const std::string&) {
  const std::size_t count = args.empty() ? 0 : args.size() - 1;
  logger.info("second launch with " + std::to_string(count) + " argument(s)");
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("tallowfen:", 0) == 0) {
      return; // the open-URL event brings it
    }
    if (args[i].rfind("https://", 0) == 0) {
      handle_deep_link(app, args[i]);
      return;
    }
  }
  show_main_window(app);
}

void on_open_url(const webshell::App& app, const std::string& payload_json) {
  if (auto first = webshell::json::first_item(payload_json)) {
    handle_deep_link(app, *first);
  }
}

} // namespace core

namespace device_link {

std::string_view param_value(std::string_view param) {
  return param.size() < 8 ? std::string_view{} : param.substr(8);
}

} // namespace device_link
