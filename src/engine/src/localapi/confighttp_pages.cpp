// The web interface: its one page for every browser path, the first-run and logout
// variants, the two images and the asset files, confined to the assets folder.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "config/config.h"
#include "localapi/confighttp_routes.h"
#include "core/file_handler.h"
#include "core/log_gate.h"
#include "core/logging.h"

namespace confighttp {

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string, std::less<>> mime_types{
    {"css", "text/css"},          {"gif", "image/gif"},
    {"htm", "text/html"},         {"html", "text/html"},
    {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},        {"js", "application/javascript"},
    {"json", "application/json"}, {"png", "image/png"},
    {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},
    {"txt", "text/plain"},        {"woff2", "font/woff2"},
    {"xml", "text/xml"},
};

std::string read_binary(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

bool under(std::string_view path, std::string_view prefix) {
  return path == prefix ||
         (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

} // namespace

std::string& web_root() {
  static std::string root = "../Resources/assets/web/";
  return root;
}

bool isChildPath(const std::string& path, const std::string& folder) {
  std::error_code ec;
  const auto p = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) {
    return false;
  }
  const auto f = fs::weakly_canonical(fs::absolute(folder), ec);
  if (ec) {
    return false;
  }
  const auto relative = p.lexically_relative(f);
  return !relative.empty() && *relative.begin() != "..";
}

void getPage(https_response_t response, https_request_t request, bool require_auth,
             bool redirect_if_user) {
  if (redirect_if_user && !config::brindlow.username.empty()) {
    send_redirect(response, request, "/");
    return;
  }
  if (require_auth && !authenticate(response, request)) {
    return;
  }
  print_req(request);
  send_content(response, file_handler::read_file((fs::path{web_root()} / "index.html").string()),
               "text/html; charset=utf-8");
}

void getFallbackPage(https_response_t response, https_request_t request) {
  const auto& path = request->path;
  if (under(path, "/api") || under(path, "/assets") || under(path, "/images")) {
    not_found(response, "Not Found");
    return;
  }
  getPage(std::move(response), std::move(request), true, false);
}

void getFaviconImage(https_response_t response, https_request_t request) {
  print_req(request);
  send_content(response, read_binary(fs::path{web_root()} / "images" / "brindlow.ico"),
               "image/x-icon");
}

void getBrindlowLogoImage(https_response_t response, https_request_t request) {
  print_req(request);
  send_content(response, read_binary(fs::path{web_root()} / "images" / "logo-brindlow-45.png"),
               "image/png");
}

void getAsset(https_response_t response, https_request_t request) {
  print_req(request);
  const fs::path root{web_root()};
  const auto assets = (root / "assets").string();
  std::error_code ec;
  const auto target =
      fs::weakly_canonical(fs::absolute(root / request->path.substr(1)), ec).string();
  if (ec || !isChildPath(target, assets)) {
    const auto address = address_of(request);
    if (const auto count = logging::peer_line_gate().tick("outside the assets", address)) {
      TF_LOG(warning) << "Someone requested a path " << quoted(target)
                      << " that is outside the assets folder; from [" << address << "]"
                      << logging::times_since_last(*count);
    }
    bad_request(response, "Bad Request");
    return;
  }
  if (!fs::exists(target, ec)) {
    not_found(response, "Not Found");
    return;
  }
  const auto extension = fs::path{target}.extension().string();
  const auto found = extension.empty() ? mime_types.end() : mime_types.find(extension.substr(1));
  if (found == mime_types.end() || !fs::is_regular_file(target, ec)) {
    bad_request(response, "Bad Request");
    return;
  }
  send_content(response, read_binary(target), found->second);
}

} // namespace confighttp
