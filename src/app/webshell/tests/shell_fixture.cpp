#include "shell_fixture.h"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace shelltest {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(2ms);
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + 1s);
}

EvalResult eval(const webshell::Window& window, const std::string& body) {
  auto result = std::make_shared<std::optional<EvalResult>>();
  window.eval_with_result(body, [result](std::optional<std::string> json,
                                         std::optional<std::string> error) {
    *result = EvalResult{std::move(json), std::move(error)};
  });
  if (!pump_until([&] { return result->has_value(); })) {
    return {std::nullopt, std::string{"timed out"}};
  }
  return **result;
}

ShellFixture::ShellFixture() {
  char pattern[] = "/tmp/tf-webshell-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    return;
  }
  m_home = pattern;
  const std::pair<const char*, std::string> folders[] = {
      {"HOME", m_home.string()},
      {"XDG_DATA_HOME", (m_home / "data").string()},
      {"XDG_CONFIG_HOME", (m_home / "config").string()},
      {"XDG_STATE_HOME", (m_home / "state").string()},
      {"XDG_CACHE_HOME", (m_home / "cache").string()},
      {"XDG_RUNTIME_DIR", m_home.string()},
  };
  for (const auto& [name, value] : folders) {
    ::setenv(name, value.c_str(), 1);
  }
  // No accessibility bus and no session bus: nothing outside the test is reached.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  m_x = std::make_unique<tf::testsupport::x_session_t>(
      tf::testsupport::x_session_t::options_t{.width = 1280, .height = 800});
  if (m_x->ok()) {
    m_x->use_as_default();
  }
}

ShellFixture::~ShellFixture() {
  // The application and its web processes go with the test process; the X server goes now.
  m_x.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_home, ignored);
}

webshell::Context ShellFixture::context() {
  webshell::Context context;
  context.product_name = "Shelltest";
  context.version = "1.0.0";
  context.identifier = "com.tallowfen.shelltest";
  context.transparent_views = true;
  context.plugin_settings_json = R"({"deep-link":{"desktop":{"schemes":["tfshelltest"]}}})";
  context.default_icon.width = 32;
  context.default_icon.height = 32;
  context.default_icon.rgba.assign(32 * 32 * 4, 0);
  for (std::size_t i = 0; i < context.default_icon.rgba.size(); i += 4) {
    context.default_icon.rgba[i] = 0x20;   // red
    context.default_icon.rgba[i + 3] = 0xff; // opaque
  }
  context.assets = [this](std::string_view path) -> std::optional<webshell::Asset> {
    const auto found = pages.find(std::string{path});
    if (found == pages.end()) {
      return std::nullopt;
    }
    const bool script = path.size() > 3 && path.substr(path.size() - 3) == ".js";
    return webshell::Asset{script ? "text/javascript" : "text/html", found->second,
                           script ? std::nullopt : std::optional<std::string>{policy}};
  };
  context.allow_command = [this](std::string_view, bool local, std::string_view command) {
    return local && !refused.count(std::string{command});
  };
  return context;
}

webshell::App ShellFixture::build(webshell::Builder& builder) {
  auto built = builder.build(context());
  if (!built) {
    throw std::runtime_error(built.error);
  }
  m_app = *built.value;
  return *m_app;
}

std::optional<webshell::Window> ShellFixture::open_page(const std::string& label,
                                                        const std::string& page) {
  webshell::WindowOptions options;
  options.label = label;
  options.url = webshell::app_url(page);
  return open(std::move(options));
}

std::string ShellFixture::clipboard_text() {
  std::string read;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read = m_x->run({"xclip", "-o", "-selection", "clipboard"}).output;
    done = true;
  });
  pump_until([&] { return done.load(); }, 20s);
  reader.join();
  return read;
}

std::optional<webshell::Window> ShellFixture::open(webshell::WindowOptions options) {
  auto loaded = std::make_shared<bool>(false);
  auto previous = options.on_page_load;
  options.on_page_load = [loaded, previous](const webshell::Window& window,
                                            webshell::PageLoadEvent event, const std::string& url) {
    if (event == webshell::PageLoadEvent::finished) {
      *loaded = true;
    }
    if (previous) {
      previous(window, event, url);
    }
  };
  auto built = m_app->build_window(std::move(options));
  // A first page starts the web process and, with frames, loads each of them: a busy machine
  // takes well over the usual wait.
  if (!built || !pump_until([&] { return *loaded; }, 60s)) {
    return std::nullopt;
  }
  return built.value;
}

} // namespace shelltest
