// Deep links: the app handles the schemes of its settings; links among a later launch's
// arguments become the open-URL event.

#include "core.h"
#include "desktop_entry.h"
#include "json_internal.h"
#include "webshell/json.h"
#include "webshell/plugins.h"

#include "atomic_file/atomic_file.h"

#include <Foundation/NSFileManager.h>
#include <gio/gdesktopappinfo.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace webshell {
namespace detail {

std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
    }
    if (c == '%') {
      quoted += '%';
    }
    quoted += c;
  }
  quoted += '"';
  // Exec is a string value: its backslashes are escaped once more.
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\') {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

} // namespace detail

namespace {

class deep_link_t final : public DeepLink {
public:
  std::string name() const override { return "deep-link"; }

  std::string init(const App& app) override {
    std::string error;
    auto schemes = detail::desktop_schemes(app.context().plugin_settings_json, error);
    if (!schemes) {
      return error;
    }
    m_schemes = std::move(*schemes);
    m_current = links_in(process_arguments());
    if (!m_schemes.empty()) {
      const std::string error = register_handler(app.context());
      if (!error.empty()) {
        detail::log(logging::Level::warn, "deep links: " + error);
      }
    }
    return {};
  }

  std::vector<std::string> get_current() const override { return m_current; }
  std::vector<std::string> schemes() const override { return m_schemes; }
  std::string desktop_entry_path() const override { return m_entry_path; }

  void on_second_launch(const App& app, const std::vector<std::string>& args) override {
    const auto links = links_in(args);
    if (!links.empty()) {
      app.emit(deep_link_event, json::array_of(links));
    }
  }

private:
  // The arguments after the program path that are links of our schemes.
  std::vector<std::string> links_in(const std::vector<std::string>& args) const {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
      for (const auto& scheme : m_schemes) {
        if (args[i].compare(0, scheme.size() + 1, scheme + ":") == 0) {
          links.push_back(args[i]);
          break;
        }
      }
    }
    return links;
  }

  // A desktop entry naming this program as the handler of our schemes, made the default.
  std::string register_handler(const Context& context) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::path{NSFileManager::defaultManager().URLForDirectory(NSApplicationSupportDirectory)} /
        "applications";
    m_entry_path = (folder / (context.identifier + "-handler.desktop")).string();
    std::ostringstream entry;
    entry << "[Desktop Entry]\nType=Application\nName=" << context.product_name
          << "\nExec=" << detail::exec_argument(executable_path()) << " %u\nTerminal=false\n"
          << "NoDisplay=true\nMimeType=";
    for (const auto& scheme : m_schemes) {
      entry << "x-scheme-handler/" << scheme << ";";
    }
    entry << "\n";
    std::string existing;
    {
      std::ifstream in(m_entry_path, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      existing = text.str();
    }
    if (existing != entry.str()) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (!error) {
        error = atomic_file::replace(m_entry_path, entry.str(), 0644);
      }
      if (error) {
        return "cannot write " + m_entry_path + ": " + error.message();
      }
    }
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(m_entry_path.c_str());
    if (info == nullptr) {
      return "the desktop cannot read " + m_entry_path;
    }
    std::string result;
    for (const auto& scheme : m_schemes) {
      const std::string type = "x-scheme-handler/" + scheme;
      GError* error = nullptr;
      if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
        result = "cannot become the handler of " + scheme + ": " +
                 (error != nullptr ? error->message : "?");
      }
      if (error != nullptr) {
        g_error_free(error);
      }
    }
    g_object_unref(info);
    return result;
  }

  std::vector<std::string> m_schemes;
  std::vector<std::string> m_current;
  std::string m_entry_path;
};

} // namespace

std::shared_ptr<Plugin> deep_link() {
  return std::make_shared<deep_link_t>();
}

} // namespace webshell
