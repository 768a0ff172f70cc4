// The cover routes: serve an app's cover picture, and store a new one in the covers folder
// from Base64 text or from the cover-art image service.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "gamestream/process.h"
#include "localapi/confighttp_admin.h"
#include "net/httpcommon.h"
#include "platform/common.h"

namespace confighttp {

namespace {

bool is_http_url(std::string_view url) {
  std::string scheme{url.substr(0, url.find("://"))};
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return url.find("://") != std::string_view::npos && (scheme == "http" || scheme == "https");
}

} // namespace

std::string& cover_image_host() {
  static std::string host = "covers.kestrove.invalid";
  return host;
}

void getCover(https_response_t response, https_request_t request) {
  handle_route(response, request, {.error_label = "GetCover"}, [&] {
    const int index = std::stoi(request->path_match.at(1));
    if (!check_app_index(response, index)) {
      return;
    }
    const auto doc = nlohmann::json::parse(file_handler::read_file(config::stream.file_apps),
                                           nullptr, true, false);
    const auto& app = doc.at("apps").at(static_cast<std::size_t>(index));
    std::string image_path;
    if (app.is_object() && app.contains("image-path") && !app.at("image-path").is_null()) {
      image_path = app.at("image-path").get<std::string>();
    }
    const auto resolved = proc::validate_app_image_path(image_path);
    if (resolved == proc::default_app_image) {
      TF_LOG(debug) << "Application at index " << index << " does not have a valid cover image";
      not_found(response, "Cover image not found");
      return;
    }
    std::ifstream in{resolved, std::ios::binary};
    if (!in) {
      TF_LOG(warning) << "Unable to read cover image file: " << resolved;
      bad_request(response, "Unable to read cover image file");
      return;
    }
    std::string bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    send_content(response, std::move(bytes), "image/png");
  });
}

void uploadCover(https_response_t response, https_request_t request) {
  // A state-changing route like the others: CSRF is checked here too.
  const route_checks_t checks{
      .json_body = true, .csrf = true, .log_request = false, .error_label = "UploadCover"};
  handle_route(response, request, checks, [&] {
    const auto body = nlohmann::json::parse(request->body);
    const auto key = body.value("key", std::string{});
    if (key.empty()) {
      bad_request(response, "Cover key is required");
      return;
    }
    const auto url = body.value("url", std::string{});
    const auto folder = platf::appdata().string() + "/covers/";
    if (!file_handler::make_directory(folder)) {
      throw std::runtime_error{"Couldn't create the covers folder " + folder};
    }
    const auto target = folder + http::url_escape(key) + ".png";
    if (!url.empty()) {
      const auto& allowed = cover_image_host();
      if (!is_http_url(url) || http::url_get_host(url) != allowed) {
        bad_request(response, "Only " + allowed + " is allowed");
        return;
      }
      // The downloader has a time-out, treats an HTTP error status as a failure, and
      // replaces the target only with a complete download.
      if (!http::download_file(url, target, CURL_SSLVERSION_TLSv1_2)) {
        bad_request(response, "Failed to download cover");
        return;
      }
    } else {
      const auto data = base64_decode(body.value("data", std::string{}));
      if (!data) {
        bad_request(response, "Cover data is not valid Base64");
        return;
      }
      if (auto failure = replace_file(target, *data); !failure.empty()) {
        TF_LOG(error) << "Couldn't write the cover [" << target << "]: " << failure;
        server_error(response, "Couldn't write the cover: " + failure);
        return;
      }
    }
    send_response(response, nlohmann::json{{"path", target}, {"status", true}});
  });
}

} // namespace confighttp
