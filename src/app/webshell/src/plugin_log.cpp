// Logging: standard output and one file in the app's log folder.

#include "core.h"
#include "webshell/plugins.h"

#include <Foundation/NSFileManager.h>

#include <filesystem>

namespace webshell {
namespace {

class log_t final : public Log {
public:
  explicit log_t(LogOptions options) : m_options(std::move(options)) {}

  std::string name() const override { return "log"; }

  std::string init(const App& app) override {
    logging::Settings settings;
    settings.min_level = m_options.min_level;
    settings.dropped_targets = m_options.dropped_targets;
    settings.to_stdout = m_options.to_stdout;
    settings.max_file_bytes = m_options.max_file_bytes;
    if (!m_options.file_name.empty()) {
      m_path = (std::filesystem::path{macsim::foundation::logs_directory()} /
                app.context().identifier / m_options.file_name)
                   .string();
      settings.file_path = m_path;
    }
    return logging::configure(std::move(settings));
  }

  std::string file_path() const override { return m_path; }

private:
  LogOptions m_options;
  std::string m_path;
};

} // namespace

std::shared_ptr<Plugin> log(LogOptions options) {
  return std::make_shared<log_t>(std::move(options));
}

} // namespace webshell
