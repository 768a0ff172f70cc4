#pragma once
// Custom URL schemes answered by the program: each request of a page becomes a task that the
// handler may answer later, from any thread.

#include <memory>
#include <string>
#include <utility>
#include <vector>

using WKHTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct WKURLRequest {
  std::string HTTPMethod;
  std::string URL;
  WKHTTPHeaders allHTTPHeaderFields;
  std::string HTTPBody;
};

class WKURLSchemeTask {
public:
  virtual ~WKURLSchemeTask() = default;
  virtual const WKURLRequest& request() const = 0;
  // The whole answer at once. Any thread; only the first answer counts. A task dropped
  // without an answer fails, so the page never waits for ever.
  virtual void didFinishWithResponse(int statusCode, const WKHTTPHeaders& headers,
                                     std::string body) = 0;
  virtual void didFailWithError(const std::string& description) = 0;
};

class WKWebView;

class WKURLSchemeHandler {
public:
  virtual ~WKURLSchemeHandler() = default;
  // On the main thread. The handler keeps the task as long as it needs.
  virtual void startURLSchemeTask(WKWebView& webView, std::shared_ptr<WKURLSchemeTask> task) = 0;
};

namespace macsim::webkit {
// Requests bodies larger than this fail instead of filling memory.
inline constexpr std::size_t max_request_body_bytes = 64u << 20;
} // namespace macsim::webkit
