// Folder browsing for the web interface, which cannot see the host's file system: a
// folder's canonical path, its parent and its entries. It only reads.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "localapi/confighttp_admin.h"

namespace confighttp {

namespace fs = std::filesystem;

namespace {

bool is_browsable_executable(const fs::file_status& status) {
  return (status.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                                  fs::perms::others_exec)) != fs::perms::none;
}

std::string lowered(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

} // namespace

nlohmann::json build_browse_entries(const std::string& folder, const std::string& type) {
  auto entries = nlohmann::json::array();
  std::error_code ec;
  fs::directory_iterator it{folder, fs::directory_options::skip_permission_denied, ec};
  for (; !ec && it != fs::directory_iterator{}; it.increment(ec)) {
    fs::file_status status;
    try {
      status = it->status();
    } catch (const fs::filesystem_error& e) {
      TF_LOG(debug) << "BrowseDirectory: skipping entry due to error: " << e.what();
      continue;
    }
    const bool directory = fs::is_directory(status);
    if (!directory && !fs::is_regular_file(status)) {
      continue;
    }
    if (type == "directory" && !directory) {
      continue;
    }
    if (type == "executable" && !directory && !is_browsable_executable(status)) {
      continue;
    }
    const auto name = it->path().filename().string();
    entries.push_back({{"name", name},
                       {"path", (fs::path{folder} / name).string()},
                       {"type", directory ? "directory" : "file"}});
  }
  if (ec) {
    TF_LOG(debug) << "BrowseDirectory: directory iteration error: " << ec.message();
  }
  std::sort(entries.begin(), entries.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    const bool a_dir = a["type"] == "directory";
    const bool b_dir = b["type"] == "directory";
    if (a_dir != b_dir) {
      return a_dir;
    }
    return lowered(a["name"].get<std::string>()) < lowered(b["name"].get<std::string>());
  });
  return entries;
}

void browseDirectory(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    const auto args = http_server::parse_query(request->query_string);
    auto path = http_server::find_arg(args, "path").value_or("");
    auto type = http_server::find_arg(args, "type").value_or("");
    if (path.empty()) {
      path = "/";
    }
    if (type.empty()) {
      type = "any";
    }
    fs::path folder;
    try {
      folder = fs::weakly_canonical(fs::path{path});
    } catch (const fs::filesystem_error& e) {
      TF_LOG(warning) << "BrowseDirectory: " << e.what();
      bad_request(response, e.what());
      return;
    }
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (!ec && fs::is_regular_file(status)) {
      folder = folder.parent_path();
      status = fs::status(folder, ec);
    }
    if (ec || !fs::exists(status)) {
      folder = folder.parent_path();
      status = fs::status(folder, ec);
    }
    if (ec || !fs::is_directory(status)) {
      bad_request(response, "Path is not a directory");
      return;
    }
    send_response(response, nlohmann::json{{"entries", build_browse_entries(folder.string(), type)},
                                           {"parent", folder.parent_path().string()},
                                           {"path", folder.string()}});
  });
}

} // namespace confighttp
