#include "host/engine_state.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

using json = nlohmann::json;

template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

} // namespace

json to_json(const EngineState& state) {
  return std::visit(
      overloaded{
          [](const Checking&) { return json{{"state", "checking"}}; },
          [](const Ready& s) {
            return json{{"state", "ready"},
                        {"version", s.version},
                        {"admin_port", s.admin_port},
                        {"instance_id", s.instance_id ? json(*s.instance_id) : json(nullptr)}};
          },
          [](const NotInstalled&) { return json{{"state", "not_installed"}}; },
          [](const NotRunning& s) { return json{{"state", "not_running"}, {"port", s.port}}; },
          [](const TokenUnreadable& s) {
            return json{{"state", "token_unreadable"}, {"path", s.path}, {"can_grant", s.can_grant}};
          },
          [](const TokenMissing& s) { return json{{"state", "token_missing"}, {"path", s.path}}; },
          [](const CertUnreadable& s) { return json{{"state", "cert_unreadable"}, {"path", s.path}}; },
          [](const Rejected& s) { return json{{"state", "rejected"}, {"detail", s.detail}}; },
          [](const CertMismatch& s) { return json{{"state", "cert_mismatch"}, {"port", s.port}}; },
          [](const Error& s) { return json{{"state", "error"}, {"detail", s.detail}}; },
      },
      state);
}

std::string describe(const EngineState& state) {
  static const char* const names[] = {"Checking",        "Ready",        "NotInstalled",
                                      "NotRunning",      "TokenUnreadable", "TokenMissing",
                                      "CertUnreadable",  "Rejected",     "CertMismatch",
                                      "Error"};
  std::string text = names[state.index()];
  const auto fields = to_json(state);
  std::string inner;
  for (const auto& [key, value] : fields.items()) {
    if (key != "state") {
      inner += (inner.empty() ? "" : ", ") + key + ": " + value.dump();
    }
  }
  return inner.empty() ? text : text + " { " + inner + " }";
}

EngineState EngineStatus::get() const {
  std::lock_guard lock(m_lock);
  return m_state;
}

bool EngineStatus::set(EngineState state) {
  std::lock_guard lock(m_lock);
  if (state == m_state) {
    return false;
  }
  m_state = std::move(state);
  return true;
}

} // namespace host
