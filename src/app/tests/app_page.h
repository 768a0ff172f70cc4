#pragma once
// The app's page as its own developer tools see it: WebKit's remote inspector, which the app's
// web view serves when its environment names WEBKIT_INSPECTOR_HTTP_SERVER. Each evaluation
// is a connection of its own to the page's socket.

#include <chrono>
#include <optional>
#include <string>

namespace apptest {

class AppPage {
public:
  // The inspector listens on a loopback port free now. `address` is the page's, after the
  // app's origin: the main window's by default.
  explicit AppPage(std::string address = "index.html");
  // The same inspector as `other`, on another of the app's windows.
  AppPage(const AppPage& other, std::string address);

  // "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port>", for the app's environment.
  std::string environment() const;
  // The JSON value of `expression` in the page, a promise awaited; none when the page gave
  // none (error() says why).
  std::optional<std::string> evaluate(const std::string& expression);
  // Polls `expression` until it gives true.
  bool wait_until(const std::string& expression, std::chrono::milliseconds timeout);
  const std::string& error() const { return m_error; }

private:
  std::string m_address;
  int m_port = 0;
  std::string m_error;
};

} // namespace apptest
