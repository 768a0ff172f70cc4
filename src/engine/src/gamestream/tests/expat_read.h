#pragma once
// XML replies read by expat, the reader a client's own is checked against.

#include <expat.h>

#include <string>
#include <utility>
#include <vector>

namespace nvtest {

// The document's element texts and attribute values in order, or the parser's complaint.
struct expat_read_t {
  std::string error;
  std::vector<std::pair<std::string, std::string>> items;
};

inline expat_read_t expat_read(const std::string& text) {
  expat_read_t out;
  XML_Parser parser = XML_ParserCreate(nullptr);
  struct context_t {
    expat_read_t* out;
    std::string text;
  } context{&out, {}};
  XML_SetUserData(parser, &context);
  XML_SetElementHandler(
      parser,
      [](void* user, const XML_Char* name, const XML_Char** attributes) {
        auto& c = *static_cast<context_t*>(user);
        c.text.clear();
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          c.out->items.emplace_back(std::string{name} + "@" + attributes[i], attributes[i + 1]);
        }
      },
      [](void* user, const XML_Char* name) {
        auto& c = *static_cast<context_t*>(user);
        c.out->items.emplace_back(name, c.text);
        c.text.clear();
      });
  XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char* s, int length) {
    static_cast<context_t*>(user)->text.append(s, static_cast<std::size_t>(length));
  });
  if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    out.error = std::string{XML_ErrorString(XML_GetErrorCode(parser))} + " at byte " +
                std::to_string(XML_GetCurrentByteIndex(parser));
  }
  XML_ParserFree(parser);
  return out;
}

} // namespace nvtest
