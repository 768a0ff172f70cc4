#include "session/browser_reasons.h"
#include "session/player_start.h"

#include "core/files.h"
#include "webshell/app.h"
#include "webshell/context.h"


#include <system_error>

namespace session {

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  const auto base = core::user_data_folder();
  if (!base || identifier.empty()) {
    return std::nullopt;
  }
  return *base / std::string(identifier);
}

std::optional<std::filesystem::path> app_data_dir(const webshell::App& app) {
  return app_data_dir(app.context().identifier);
}

std::optional<StartFailure> cert_save_failure(const std::optional<std::string>& error) {
  if (!error) {
    return std::nullopt;
  }
  return StartFailure{reason_cert_save, "Couldn't save the host's certificate (" + *error + ")."};
}

std::optional<StartFailure> store_host_cert(const std::filesystem::path& path, std::string_view pem) {
  // Replaced whole (its folder made first), so a player never reads half a certificate.
  if (const auto failed = core::replace_file(path, pem)) {
    return cert_save_failure(failed.message());
  }
  return std::nullopt;
}

std::string_view route_word(std::string_view endpoint_kind) {
  return endpoint_kind == "lan" ? "lan" : "internet";
}

} // namespace session

namespace player {

std::filesystem::path identity_dir(const std::filesystem::path& data_dir) {
  return data_dir / "player" / "identity";
}

std::filesystem::path host_cert_path(const std::filesystem::path& data_dir, std::string_view key) {
  std::string name;
  for (const char c : key) {
    if (name.size() == 64) {
      break;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      name += c;
    }
  }
  if (name.empty()) {
    name = "host";
  }
  return data_dir / "player" / "hosts" / (name + ".pem");
}

} // namespace player
