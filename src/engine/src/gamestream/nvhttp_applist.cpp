// GET /applist and GET /appasset: the launchable apps and their PNG covers. Share-link
// session clients see, and may fetch the cover of, the app named "Desktop" alone.
#include <fstream>
#include <iterator>

#include "config/config.h"
#include "core/logging.h"
#include "gamestream/nvhttp_internal.h"
#include "gamestream/process.h"
#include "video/video_status.h"

namespace nvhttp {

namespace {

constexpr std::string_view desktop_name = "Desktop";

int lenient_decimal(std::string_view text) {
  // Weighted right to left with no character rejected, the way clients' numbers have always
  // been read; unsigned arithmetic wraps instead of overflowing.
  if (text.empty()) {
    return 0;
  }
  const bool negative = text.front() == '-';
  std::uint32_t sum = 0;
  std::uint32_t weight = 1;
  for (std::size_t i = text.size(); i > (negative ? 1u : 0u); --i) {
    const auto digit = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i - 1])) -
                       static_cast<std::uint32_t>('0');
    sum += digit * weight;
    weight *= 10;
  }
  if (negative) {
    sum = 0u - sum;
  }
  return static_cast<int>(sum);
}

} // namespace

pt::ptree applist_tree(bool desktop_only) {
  pt::ptree tree;
  tree.put("root.<xmlattr>.status_code", 200);
  auto& root = tree.get_child("root");
  const int hdr = video::active_hevc_mode > 2 ? 1 : 0;
  for (const auto& app : proc::proc.get_apps()) {
    if (desktop_only && app.name != desktop_name) {
      continue;
    }
    pt::ptree entry;
    entry.put("IsHdrSupported", hdr);
    entry.put("AppTitle", app.name);
    entry.put("ID", app.id);
    root.push_back({"App", std::move(entry)});
  }
  return tree;
}

bool app_asset_allowed(const std::string& app_id, bool session_client) {
  if (!session_client) {
    return true;
  }
  for (const auto& app : proc::proc.get_apps()) {
    if (app.name == desktop_name && app.id == app_id) {
      return true;
    }
  }
  return false;
}

void applist(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  proc::refresh(config::stream.file_apps);
  respond(response, applist_tree(session_client_connection(request->remote)));
}

void appasset(http_server::response_ptr response, http_server::request_ptr request) {
  print_req(*request);
  const auto args = http_server::parse_query(request->query_string);
  const auto app_id = http_server::find_arg(args, "appid");
  if (!app_id) {
    TF_LOG(debug) << "appasset: no appid argument";
    response->close();
    return;
  }
  if (!app_asset_allowed(*app_id, session_client_connection(request->remote))) {
    response->write(404, "Not Found");
    return;
  }
  const auto path = proc::proc.get_app_image(lenient_decimal(*app_id));
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    // Only the default cover itself can be missing here: say so rather than send nothing.
    TF_LOG(error) << "Couldn't open [" << path << ']';
    response->write(404, "Not Found");
    return;
  }
  std::string body{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  response->write(200, std::move(body), {{"Content-Type", "image/png"}});
}

} // namespace nvhttp
