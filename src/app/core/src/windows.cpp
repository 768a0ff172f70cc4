#include "core/windows.h"

#include "core/app_state.h"
#include "logging/logging.h"

#include "webshell/json.h"

namespace core {
namespace {

const logging::Logger logger{""};

struct url_parts_t {
  std::string scheme;
  std::string host;
  std::string path;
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
    if (!authority.empty() && authority.front() == '[') {
      parts.host = authority.substr(0, authority.find(']') + 1);
    } else {
      parts.host = authority.substr(0, authority.find(':'));
    }
    at = end == std::string::npos ? url.size() : end;
  }
  const auto end = url.find_first_of("?#", at);
  parts.path = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return parts;
}

} // namespace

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
  options.on_page_load = [](const webshell::Window& window, webshell::PageLoadEvent event,
                            const std::string& url) {
    if (event == webshell::PageLoadEvent::finished) {
      logger.info(page_load_line(window.label(), url));
    }
  };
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
    state->pending_link.set(link);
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
