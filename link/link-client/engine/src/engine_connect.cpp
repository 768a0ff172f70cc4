#include "engine_connect.h"

#include "engine_log.h"

namespace link_client::engine {

std::unique_ptr<engine_connection_t> connect_engine(engine_target_t& target, const link_proto::log_fn_t& log)
{
  const auto unreachable = [&](std::string error) {
    const std::string message = "cannot reach the engine viewer at " + target.endpoint_text();
    log_engine(log, link_proto::log_level_e::warn, message, {{"error", std::move(error)}});
    return nullptr;
  };
  auto tls = target.tls_for_next_connection();
  if (auto* error = std::get_if<std::string>(&tls)) {
    return unreachable(std::move(*error));
  }
  auto connection =
      std::make_unique<engine_connection_t>(std::get<std::shared_ptr<const pinned_tls_t>>(std::move(tls)));
  if (const auto error = connection->connect({target.address(), target.port()})) {
    return unreachable(error.message());
  }
  return connection;
}

} // namespace link_client::engine
