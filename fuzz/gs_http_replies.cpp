// The second player's host replies: any bytes go through the reply reader, the text decoders,
// the XML reader and the server information, app list and status parsers without a crash;
// decoded text is valid UTF-8 and the reader yields nothing after an error.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "gs_http/app_list.h"
#include "gs_http/qtext.h"
#include "gs_http/response.h"
#include "gs_http/server_info.h"
#include "gs_http/xml.h"

using namespace gs_http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) {
    return 0;
  }
  const std::span<const std::uint8_t> bytes{data, size};

  // The reply reader, fed in pieces whose size the first byte picks.
  const std::size_t piece = size ? 1 + data[0] % 64 : 1;
  ReplyAccumulator reply{4096};
  bool complete = false;
  for (std::size_t at = 0; at < size && !complete; at += piece) {
    if (!reply.append(bytes.subspan(at, std::min(piece, size - at)))) {
      break;
    }
    complete = reply.complete();
  }
  if (reply.header_found()) {
    (void)reply.finish();
  }
  (void)decode_chunked(bytes);

  const std::string text = qtext::body_text(bytes);
  if (qtext::utf8(text, true) != text) {
    std::abort(); // decoded text must be valid UTF-8
  }

  xml::XmlStreamReader reader{text};
  int steps = 0;
  while (const auto token = reader.read_next()) {
    if (*token == xml::TokenType::StartElement && ++steps % 3 == 0) {
      (void)reader.read_element_text();
    }
  }
  if (reader.has_error() && reader.read_next()) {
    std::abort(); // no token after an error
  }

  (void)ServerInfo::parse(text, 47989);
  (void)parse_app_list(text);
  (void)xml::verify_response_status(text);
  (void)xml::get_xml_string(text, "sessionUrl0");
  return 0;
}
