#include "host/engine_state.h"

#include "core/app_state.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "tls/tls.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {
namespace {

// Whether something accepts TCP connections on loopback at `port` within two seconds.
bool listening(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    if (poll(&entry, 1, 2000) > 0) {
      int error = 0;
      socklen_t size = sizeof error;
      connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
  }
  close(fd);
  return connected;
}

} // namespace

EngineState check_engine(core::AppState& app) {
  const auto config = read_engine_config();
  app.engine_config.set(config);

  if (!listening(config.admin_port)) {
    if (config.found) {
      return NotRunning{config.admin_port};
    }
    return NotInstalled{};
  }

  const auto pem = read_engine_certificate(config);
  const auto pin = pem ? tls::pem_fingerprint(*pem) : std::nullopt;
  if (!pin) {
    return CertUnreadable{config.cert_file.string()};
  }

  auto read = engine::read_token(config.token_file);
  if (auto* error = std::get_if<engine::TokenError>(&read)) {
    switch (error->kind) {
    case engine::TokenFailure::not_found:
      return TokenMissing{config.token_file.string()};
    case engine::TokenFailure::permission_denied:
      return TokenUnreadable{config.token_file.string(), false};
    default:
      return Error{config.token_file.string() + ": " + error->message};
    }
  }
  const auto token = std::get<std::string>(std::move(read));

  auto client = tls::pinned_client(*pin);
  tls::HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(config.admin_port) + "/api/app/info";
  request.headers = {{engine::token_header, token}};
  auto result = client->send(request);
  if (!result.response) {
    if (result.failure && result.failure->certificate_refused) {
      return CertMismatch{config.admin_port};
    }
    return Error{result.failure ? result.failure->describe() : "no answer"};
  }
  const auto& response = *result.response;
  if (response.status == 401 || response.status == 403) {
    return Rejected{"The engine did not accept this app's token."};
  }
  if (response.status == 404) {
    return Rejected{"This engine build has no desktop app support yet."};
  }
  if (response.status != 200) {
    return Error{"GET /api/app/info answered HTTP " + std::to_string(response.status)};
  }
  auto parsed = engine::parse_app_info(response.body);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return Error{*error};
  }
  auto info = std::get<engine::AppInfo>(std::move(parsed));
  if (info.api_version && *info.api_version > 1) {
    return Rejected{"This engine is newer than this app. Update Kestrove."};
  }
  const auto reported = tls::parse_fingerprint(info.cert_sha256);
  if (!reported || *reported != *pin) {
    return CertMismatch{config.admin_port};
  }
  Ready ready{info.version, info.admin_port, info.instance_id};
  app.set_engine(std::make_shared<engine::Engine>(config.admin_port, config.token_file,
                                                  std::move(client), token, std::move(info)));
  return ready;
}

} // namespace host
