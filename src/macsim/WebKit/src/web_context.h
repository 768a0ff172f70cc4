#pragma once
// The one web context of the process and the views that live in it, so that a request of a
// custom scheme finds the handler of the view that made it.

#include "WebKit/WKWebView.h"

#include <webkit2/webkit2.h>

#include <string>

namespace macsim::webkit {

WebKitWebContext* shared_context();
// Makes `scheme` reach the handlers of views (once per scheme) and marks it secure.
void ensure_scheme(const std::string& scheme);

void add_view(WebKitWebView* view, WKWebView* owner, WKWebViewConfiguration* configuration);
void remove_view(WebKitWebView* view);

} // namespace macsim::webkit
