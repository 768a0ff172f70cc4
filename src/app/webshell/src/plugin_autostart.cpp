// Launch at login: a per-user launch agent that starts this program with fixed arguments.

#include "webshell/app.h"
#include "webshell/plugins.h"

#include <ServiceManagement/ServiceManagement.h>

namespace webshell {
namespace {

class autostart_t final : public Autostart {
public:
  explicit autostart_t(std::vector<std::string> args) : m_args(std::move(args)) {}

  std::string name() const override { return "autostart"; }

  std::string init(const App& app) override {
    m_agent = SMAppService::agentServiceWithName(app.context().product_name, executable_path(),
                                                 m_args);
    return {};
  }

  Result<bool> is_enabled() const override {
    std::string error;
    const bool enabled = m_agent.status(&error) == SMAppServiceStatus::Enabled;
    return error.empty() ? Result<bool>::ok(enabled) : Result<bool>::fail(error);
  }
  std::string enable() const override { return m_agent.registerService(); }
  std::string disable() const override { return m_agent.unregisterService(); }

private:
  std::vector<std::string> m_args;
  SMAppService m_agent = SMAppService::agentServiceWithName({}, {}, {});
};

} // namespace

std::shared_ptr<Plugin> autostart(std::vector<std::string> args) {
  return std::make_shared<autostart_t>(std::move(args));
}

} // namespace webshell
