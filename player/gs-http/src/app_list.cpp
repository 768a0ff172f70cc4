#include "gs_http/app_list.h"

#include "gs_http/numbers.h"
#include "gs_http/xml.h"

namespace gs_http {

Result<std::vector<App>> parse_app_list(std::string_view text) {
  std::vector<App> apps;
  bool titled = false; // the last app received a title since its App tag
  xml::XmlStreamReader reader{text};
  for (;;) {
    if (!reader.read_next_start_element()) {
      if (reader.at_end() || reader.has_error()) {
        break;
      }
      continue; // an end tag
    }
    const auto name = reader.local_name();
    if (name == "App") {
      if (!apps.empty() && !(titled && apps.back().id != 0)) {
        return HttpError::message("Invalid applist XML");
      }
      apps.emplace_back();
      titled = false;
    } else if (!apps.empty()) {
      auto& app = apps.back();
      if (name == "ID") {
        app.id = i32_or_0(reader.read_element_text());
      } else if (name == "AppTitle") {
        app.title = reader.read_element_text();
        titled = true;
      } else if (name == "IsHdrSupported") {
        app.hdr_supported = reader.read_element_text() == "1";
      } else if (name == "IsAppCollectorGame") {
        app.app_collector_game = reader.read_element_text() == "1";
      }
    }
  }
  return apps;
}

} // namespace gs_http
