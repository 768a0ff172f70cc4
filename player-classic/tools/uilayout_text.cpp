#include "uilayout.h"

#include <utf8/utf8.h>

namespace Tools {

double LayoutPass::textWidth(const std::string& text, double size, bool bold) const {
  if (text.empty()) {
    return 0.0;
  }
  if (measure) {
    return measure(text, size * scale, bold, false) / scale;
  }
  // Without a measurer every code point counts as an average letter.
  size_t points = 0;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!utf8::is_continuation(byte)) {
      points++;
    }
  }
  return size * 0.56 * static_cast<double>(points);
}

std::vector<std::string> LayoutPass::wrapText(const std::string& text, bool bold, double size,
                                              double maxWidth) const {
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) {
      continue;
    }
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && textWidth(candidate, size, bold) > maxWidth) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace Tools
