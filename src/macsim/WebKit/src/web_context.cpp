#include "web_context.h"

#include "scheme_task.h"

#include <map>
#include <set>

namespace macsim::webkit {
namespace {

struct view_entry_t {
  WKWebView* owner = nullptr;
  WKWebViewConfiguration* configuration = nullptr;
};

// Main thread only, like every WebKit call. Never destroyed: a view may go after the process
// began to exit.
std::map<WebKitWebView*, view_entry_t>& views() {
  static auto* instance = new std::map<WebKitWebView*, view_entry_t>;
  return *instance;
}

void fail(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(g_quark_from_static_string("macsim-webkit"), 1, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const auto found = views().find(webkit_uri_scheme_request_get_web_view(request));
  if (found == views().end()) {
    fail(request, "no view for this request");
    return;
  }
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  const auto& handlers = found->second.configuration->urlSchemeHandlers;
  const auto handler = handlers.find(scheme);
  if (handler == handlers.end() || !handler->second) {
    fail(request, "this view does not handle the scheme");
    return;
  }
  auto task = make_scheme_task(request);
  if (task) {
    handler->second->startURLSchemeTask(*found->second.owner, std::move(task));
  }
}

} // namespace

WebKitWebContext* shared_context() {
  static WebKitWebContext* context = webkit_web_context_new();
  return context;
}

void ensure_scheme(const std::string& scheme) {
  static std::set<std::string> registered;
  if (!registered.insert(scheme).second) {
    return;
  }
  WebKitWebContext* context = shared_context();
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

void add_view(WebKitWebView* view, WKWebView* owner, WKWebViewConfiguration* configuration) {
  views()[view] = {owner, configuration};
}

void remove_view(WebKitWebView* view) {
  views().erase(view);
}

} // namespace macsim::webkit
