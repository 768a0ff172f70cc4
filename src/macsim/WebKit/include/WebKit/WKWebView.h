#pragma once
// The system web view. On Linux a WebKitGTK 4.1 view; every view of the process shares one
// web context (one network process). Custom schemes are answered by the handler of the view
// that asked, and count as secure origins (WebCrypto, the clipboard and media APIs work in
// their pages). Methods of a view are called on the main thread.

#include "WebKit/WKURLSchemeHandler.h"
#include "WebKit/WKUserContentController.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct WKWebViewConfiguration {
  WKUserContentController userContentController;
  std::map<std::string, std::shared_ptr<WKURLSchemeHandler>> urlSchemeHandlers;

  void setURLSchemeHandler(std::shared_ptr<WKURLSchemeHandler> handler, const std::string& scheme) {
    urlSchemeHandlers[scheme] = std::move(handler);
  }
};

struct WKNavigationAction {
  std::string URL;
  std::string targetFrameName; // empty for the main frame and for unnamed frames
  bool userGesture = false;
};

class WKWebView;

class WKNavigationDelegate {
public:
  virtual ~WKNavigationDelegate() = default;
  // Asked before any frame of the view navigates; false cancels the navigation.
  virtual bool decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&) {
    return true;
  }
  virtual void didStartProvisionalNavigation(WKWebView&, const std::string& /*url*/) {}
  virtual void didFinishNavigation(WKWebView&, const std::string& /*url*/) {}
  virtual void didFailNavigation(WKWebView&, const std::string& /*url*/,
                                 const std::string& /*error*/) {}
};

class WKUIDelegate {
public:
  virtual ~WKUIDelegate() = default;
  // A page asks for a new window (target "_blank", window.open). The view never creates
  // one; the delegate learns the URL.
  virtual void webViewDidRequestNewWindow(WKWebView&, const WKNavigationAction&) {}
};

// (result as JSON text or none for undefined, no error) or (none, error text).
using WKJavaScriptCompletion =
    std::function<void(std::optional<std::string> resultJSON, std::optional<std::string> error)>;

class WKWebView {
public:
  explicit WKWebView(WKWebViewConfiguration configuration);
  ~WKWebView();
  WKWebView(const WKWebView&) = delete;
  WKWebView& operator=(const WKWebView&) = delete;

  void loadURL(const std::string& url);
  // The URL of the page shown (empty before the first load).
  std::string URL() const;
  void evaluateJavaScript(const std::string& script, WKJavaScriptCompletion completion = {});
  // Runs a function body with await allowed; the completion gets its settled value.
  void callAsyncJavaScript(const std::string& functionBody, WKJavaScriptCompletion completion);
  void setNavigationDelegate(std::shared_ptr<WKNavigationDelegate> delegate);
  void setUIDelegate(std::shared_ptr<WKUIDelegate> delegate);
  // false: the view paints no background of its own (a transparent window shows through).
  void setDrawsBackground(bool draws);

  // The toolkit widget (a GtkWidget*) that the window holding the view embeds.
  void* nativeView() const;

  struct impl_t;

private:
  std::unique_ptr<impl_t> m_impl;
};
