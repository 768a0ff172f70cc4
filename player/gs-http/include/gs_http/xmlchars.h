#pragma once
// Character classes of XML 1.0 names (the Letter, Digit, CombiningChar and Extender classes of
// its Appendix B) and of XML characters.

namespace gs_http::xmlchars {

bool is_space(char32_t c);      // space, tab, line feed, carriage return
bool is_name_start(char32_t c); // ':', '_' and Letter
bool is_name_char(char32_t c);  // name-start characters, '-', '.', Digit, CombiningChar, Extender
bool is_xml_char(char32_t c);

} // namespace gs_http::xmlchars
