#pragma once

#include "WebKit/WKURLSchemeHandler.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace macsim::webkit {

// A task for one request of a custom scheme; nullptr when its body is too large (the request
// has then failed already). On the main thread.
std::shared_ptr<WKURLSchemeTask> make_scheme_task(WebKitURISchemeRequest* request);

} // namespace macsim::webkit
