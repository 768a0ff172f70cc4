#include "tls/fingerprint.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

namespace tls {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The lines of a text that may end in LF, CR LF or CR.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

std::optional<std::string> base64_decode(const std::string& text) {
  std::string clean;
  for (char c : text) {
    if (!is_space(c)) {
      clean += c;
    }
  }
  if (clean.empty() || clean.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out(clean.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(clean.data()),
                                      static_cast<int>(clean.size()));
  if (written < 0) {
    return std::nullopt;
  }
  // The block decoder counts padding as zero bytes.
  std::size_t size = static_cast<std::size_t>(written);
  for (std::size_t i = clean.size(); i > 0 && clean[i - 1] == '='; --i) {
    --size;
  }
  out.resize(size);
  return out;
}

} // namespace

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  text = trim(text);
  std::string digits;
  for (char c : text) {
    if (c != ':') {
      digits += c;
    }
  }
  if (digits.size() != 64) {
    return std::nullopt;
  }
  Fingerprint result{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    result[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return result;
}

std::optional<Fingerprint> pem_fingerprint(std::string_view pem_text) {
  bool inside = false;
  bool certificate = false;
  std::string body;
  for (auto line : lines_of(pem_text)) {
    line = trim(line);
    if (!inside) {
      if (line.starts_with("-----BEGIN ") && line.ends_with("-----")) {
        inside = true;
        certificate = line == "-----BEGIN CERTIFICATE-----";
        body.clear();
      }
      continue;
    }
    if (line.starts_with("-----END ")) {
      inside = false;
      if (certificate) {
        const auto der = base64_decode(body);
        return der ? std::optional{der_fingerprint(*der)} : std::nullopt;
      }
      continue;
    }
    if (certificate) {
      body.append(line);
    }
  }
  return std::nullopt;
}

Fingerprint der_fingerprint(std::string_view der) {
  Fingerprint digest{};
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data());
  return digest;
}

std::string to_hex(const Fingerprint& fingerprint) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (auto byte : fingerprint) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

} // namespace tls
