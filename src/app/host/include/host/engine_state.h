#pragma once
// The engine status shown everywhere in the app, and the check that finds the local engine,
// proves it is ours (its certificate, its token) and makes the engine link.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace core {
class AppState;
}
namespace engine {
class Engine;
}

namespace host {

struct Checking {
  bool operator==(const Checking&) const = default;
};
struct Ready {
  std::string version;
  std::uint16_t admin_port = 0;
  std::optional<std::string> instance_id;
  bool operator==(const Ready&) const = default;
};
struct NotInstalled {
  bool operator==(const NotInstalled&) const = default;
};
struct NotRunning {
  std::uint16_t port = 0;
  bool operator==(const NotRunning&) const = default;
};
struct TokenUnreadable {
  std::string path;
  bool can_grant = false;
  bool operator==(const TokenUnreadable&) const = default;
};
struct TokenMissing {
  std::string path;
  bool operator==(const TokenMissing&) const = default;
};
struct CertUnreadable {
  std::string path;
  bool operator==(const CertUnreadable&) const = default;
};
struct Rejected {
  std::string detail;
  bool operator==(const Rejected&) const = default;
};
struct CertMismatch {
  std::uint16_t port = 0;
  bool operator==(const CertMismatch&) const = default;
};
struct Error {
  std::string detail;
  bool operator==(const Error&) const = default;
};

using EngineState = std::variant<Checking, Ready, NotInstalled, NotRunning, TokenUnreadable,
                                 TokenMissing, CertUnreadable, Rejected, CertMismatch, Error>;

// {"state": "<tag>", ...payload}.
nlohmann::json to_json(const EngineState& state);
// The variant's name and its fields, for the log.
std::string describe(const EngineState& state);

// The current state, one per app.
class EngineStatus {
public:
  EngineState get() const;
  // True when it differs from the stored one (which it then replaces).
  bool set(EngineState state);

private:
  mutable std::mutex m_lock;
  EngineState m_state = Checking{};
};

// One look for the engine (the supervisor's check while there is no link): reads the
// configuration into `app`, probes the port, the certificate and the token, and asks the
// engine who it is. On success the new link is put into `app`.
EngineState check_engine(core::AppState& app);

} // namespace host
