#pragma once
// The app's page as its own developer tools see it: WebKit's remote inspector, which the app's
// web view serves when its environment names WEBKIT_INSPECTOR_HTTP_SERVER. Each evaluation
// runs a small node client.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace apptest {

class AppPage {
public:
  // Scratch files go in `folder`; the inspector listens on a loopback port free now.
  // `address` is the page's, after the app's origin: the main window's by default.
  explicit AppPage(std::filesystem::path folder, std::string address = "index.html");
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
  std::filesystem::path m_folder;
  std::string m_address;
  int m_port = 0;
  int m_count = 0;
  std::string m_error;
};

} // namespace apptest
