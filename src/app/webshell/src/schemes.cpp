// The URL schemes of a window: the app's own pages, and the schemes the app answers.

#include "core.h"

#include <strings.h>

namespace webshell {

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

void set_header(Headers& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& entry) {
    return entry.first.size() == name.size() &&
           strncasecmp(entry.first.data(), name.data(), name.size()) == 0;
  });
  headers.emplace_back(name, value);
}

std::string app_url(std::string_view path) {
  if (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return std::string{asset_scheme} + "://" + asset_host + "/" + std::string{path};
}

bool is_app_url(std::string_view url) {
  const std::string origin = std::string{asset_scheme} + "://" + asset_host;
  if (url.substr(0, origin.size()) != origin) {
    return false;
  }
  const auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

struct SchemeResponder::state_t {
  std::shared_ptr<WKURLSchemeTask> task;
};

void SchemeResponder::respond(Response response) const {
  m_state->task->didFinishWithResponse(response.status, response.headers,
                                       std::move(response.body));
}

namespace detail {
namespace {

Request request_of(const WKURLSchemeTask& task) {
  const auto& r = task.request();
  return {r.HTTPMethod, r.URL, r.allHTTPHeaderFields, r.HTTPBody};
}

// The path of an app URL: what follows the host, up to the query or fragment.
std::string path_of(const std::string& url) {
  const auto authority = url.find("://");
  if (authority == std::string::npos) {
    return "/";
  }
  const auto start = url.find_first_of("/?#", authority + 3);
  if (start == std::string::npos || url[start] != '/') {
    return "/";
  }
  const auto end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string host_of(const std::string& url) {
  const auto authority = url.find("://");
  if (authority == std::string::npos) {
    return {};
  }
  const auto end = url.find_first_of("/?#", authority + 3);
  return url.substr(authority + 3,
                    end == std::string::npos ? std::string::npos : end - authority - 3);
}

class asset_handler_t final : public WKURLSchemeHandler {
public:
  asset_handler_t(std::weak_ptr<core_t> core, std::string label)
      : m_core(std::move(core)), m_label(std::move(label)) {}

  void startURLSchemeTask(WKWebView&, std::shared_ptr<WKURLSchemeTask> task) override {
    auto core = m_core.lock();
    if (!core) {
      task->didFailWithError("the app is gone");
      return;
    }
    const Request request = request_of(*task);
    Response response;
    std::optional<Asset> asset;
    if (host_of(request.url) == asset_host && core->context.assets) {
      asset = core->context.assets(path_of(request.url));
    }
    if (asset) {
      response.headers.emplace_back("Content-Type", asset->content_type);
      if (asset->csp) {
        response.headers.emplace_back("Content-Security-Policy", *asset->csp);
      }
      response.body = std::move(asset->body);
    } else {
      response.status = 404;
      response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      response.body = "Not found";
    }
    std::shared_ptr<window_state_t> window;
    {
      std::lock_guard lock(core->windows_mutex);
      const auto found = core->windows.find(m_label);
      if (found != core->windows.end()) {
        window = found->second;
      }
    }
    if (window && window->options.on_web_resource) {
      window->options.on_web_resource(request, response);
    }
    task->didFinishWithResponse(response.status, response.headers, std::move(response.body));
  }

private:
  std::weak_ptr<core_t> m_core;
  std::string m_label;
};

class app_scheme_t final : public WKURLSchemeHandler {
public:
  app_scheme_t(std::weak_ptr<core_t> core, std::string label, SchemeHandler handler)
      : m_core(std::move(core)), m_label(std::move(label)), m_handler(std::move(handler)) {}

  void startURLSchemeTask(WKWebView&, std::shared_ptr<WKURLSchemeTask> task) override {
    auto core = m_core.lock();
    if (!core) {
      task->didFailWithError("the app is gone");
      return;
    }
    Request request = request_of(*task);
    auto state = std::make_shared<SchemeResponder::state_t>();
    state->task = std::move(task);
    m_handler(core->app(), m_label, std::move(request), SchemeResponder{std::move(state)});
  }

private:
  std::weak_ptr<core_t> m_core;
  std::string m_label;
  SchemeHandler m_handler;
};

} // namespace

void add_schemes(WKWebViewConfiguration& configuration, const std::shared_ptr<core_t>& core,
                 const std::string& label) {
  configuration.setURLSchemeHandler(std::make_shared<asset_handler_t>(core, label), asset_scheme);
  for (const auto& [scheme, handler] : core->schemes) {
    configuration.setURLSchemeHandler(std::make_shared<app_scheme_t>(core, label, handler), scheme);
  }
}

} // namespace detail
} // namespace webshell
