#pragma once
// A shell under test: a private X desktop (Xvfb + openbox), private XDG folders, and an
// application built from a small test context whose event loop the test pumps itself.

#include "webshell/app.h"
#include "webshell/plugins.h"

#include <x_session.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace shelltest {

using namespace std::chrono_literals;

// Iterates the event loop until `done` or the timeout; whether `done` held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
void pump_for(std::chrono::milliseconds duration);

struct EvalResult {
  std::optional<std::string> json;
  std::optional<std::string> error;
};
// Runs a function body (await allowed) in the window's page and waits for its value.
EvalResult eval(const webshell::Window& window, const std::string& body);

class ShellFixture {
public:
  // Private folders and X server; `pages` are the app's own pages (path → HTML).
  ShellFixture();
  ~ShellFixture();

  bool ok() const { return m_x && m_x->ok(); }
  tf::testsupport::x_session_t& x() { return *m_x; }
  const std::filesystem::path& home() const { return m_home; }

  // The test context: pages from `pages`, each with `policy` as its CSP; commands allowed
  // from pages of the app's origin unless `refused` holds them.
  webshell::Context context();
  std::map<std::string, std::string> pages;
  std::string policy = "default-src 'self'; script-src 'self'; frame-src tfapp: tftest:";
  std::set<std::string> refused;

  // Builds the application from `builder` (with the test context) and keeps it.
  webshell::App build(webshell::Builder& builder);

  // Builds a window and waits until its first page has loaded.
  std::optional<webshell::Window> open(webshell::WindowOptions options);
  // The same for a window labelled `label` showing the app's `page`.
  std::optional<webshell::Window> open_page(const std::string& label,
                                            const std::string& page = "index.html");

  // The desktop clipboard's text as another X client reads it. The app may be the one holding
  // the selection, so the event loop runs meanwhile.
  std::string clipboard_text();

private:
  std::filesystem::path m_home;
  std::unique_ptr<tf::testsupport::x_session_t> m_x;
  std::optional<webshell::App> m_app;
};

} // namespace shelltest
