#include "gs_http/numbers.h"
#include "gs_http/xml.h"

namespace gs_http::xml {

std::optional<std::string> get_xml_string(std::string_view text, std::string_view local_name) {
  XmlStreamReader reader{text};
  while (const auto token = reader.read_next()) {
    if (*token == TokenType::StartElement && reader.local_name() == local_name) {
      return reader.read_element_text();
    }
  }
  return std::nullopt;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

Result<void> verify_response_status(std::string_view text) {
  XmlStreamReader reader{text};
  bool found = false;
  while (reader.read_next_start_element()) {
    if (reader.local_name() == "root") {
      found = true;
      break;
    }
  }
  if (!found) {
    return HttpError::status(-1, "Malformed XML (missing root element)");
  }
  std::int64_t code = 0;
  if (const auto attribute = reader.attribute("status_code")) {
    const auto value = qt_to_long_long(*attribute, 10);
    if (value && *value >= 0 && *value <= 4294967295) {
      code = *value;
    }
  }
  // Read as unsigned 32 bits and taken as signed: 4294967295 is -1.
  auto status = static_cast<std::int32_t>(static_cast<std::uint32_t>(code));
  if (status == 200) {
    return {};
  }
  std::string message{reader.attribute("status_message").value_or("")};
  if (status == -1 && message == "Invalid") {
    // The way GameStream hosts say that the audio capture device is missing.
    status = 418;
    message = "Missing audio capture device. Reinstalling the host software should resolve "
              "this error.";
  }
  return HttpError::status(status, std::move(message));
}

} // namespace gs_http::xml
