#include "context/context.h"

#include "context/assets.h"
#include "context/config.h"
#include "context/permissions.h"

namespace context {

webshell::Context make_context() {
  const AppConfig& config = app_config();
  webshell::Context result;
  result.product_name = config.product_name;
  result.version = config.version;
  result.identifier = config.identifier;
  result.transparent_views = config.transparent_views;
  result.plugin_settings_json = config.plugin_settings_json;
  result.default_icon = config.default_icon;
  result.assets = [](std::string_view path) -> std::optional<webshell::Asset> {
    auto served = serve(app_assets, configured_policy(), path);
    if (!served) {
      return std::nullopt;
    }
    return webshell::Asset{std::move(served->content_type), std::move(served->body),
                           std::move(served->csp)};
  };
  result.allow_command = command_allowed;
  return result;
}

} // namespace context
