#include "context/assets.h"

#include "webshell/types.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace context {
namespace {

const AssetEntry* find(const AssetTable& table, std::string_view key) {
  const auto* end = table.entries + table.count;
  const auto* found = std::lower_bound(table.entries, end, key, [](const AssetEntry& entry,
                                                                   std::string_view wanted) {
    return entry.key < wanted;
  });
  return found != end && found->key == key ? found : nullptr;
}

bool decompress(const AssetEntry& entry, std::string& out) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    return false;
  }
  std::size_t available_in = entry.size;
  const uint8_t* next_in = entry.data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof(buffer);
    uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream make it invalid too.
  return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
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
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
        hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The WHATWG sniffing patterns of an HTML document.
bool looks_like_html(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' ||
                               bytes[at] == '\f' || bytes[at] == '\r')) {
    ++at;
  }
  static constexpr std::string_view tags[] = {"<!doctype html", "<html", "<head", "<script",
                                              "<iframe", "<h1", "<div", "<font", "<table", "<a",
                                              "<style", "<title", "<b", "<body", "<br", "<p"};
  const auto rest = bytes.substr(at);
  auto starts = [&](std::string_view tag) {
    if (rest.size() < tag.size()) {
      return false;
    }
    for (std::size_t i = 0; i < tag.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(rest[i])) != tag[i]) {
        return false;
      }
    }
    return true;
  };
  if (starts("<!--")) {
    return true;
  }
  for (auto tag : tags) {
    if (starts(tag) && rest.size() > tag.size() && (rest[tag.size()] == ' ' || rest[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> sniffed_type(std::string_view bytes) {
  static constexpr std::string_view png = "\x89PNG\r\n\x1a\n";
  static constexpr std::string_view ico{"\x00\x00\x01\x00", 4};
  static constexpr std::string_view ttf{"\x00\x01\x00\x00\x00", 5};
  if (bytes.substr(0, png.size()) == png) {
    return "image/png";
  }
  if (bytes.substr(0, ico.size()) == ico) {
    return "image/vnd.microsoft.icon";
  }
  if (bytes.substr(0, 4) == "icns") {
    return "image/x-icns";
  }
  if (bytes.substr(0, ttf.size()) == ttf) {
    return "font/ttf";
  }
  if (looks_like_html(bytes)) {
    return "text/html";
  }
  return std::nullopt;
}

std::string random_nonce() {
  std::uint64_t value = 0;
  std::size_t got = 0;
  while (got < sizeof(value)) {
    const auto n = ::getrandom(reinterpret_cast<char*>(&value) + got, sizeof(value) - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    }
  }
  return std::to_string(value);
}

// Replaces each occurrence of `placeholder` by a fresh nonce; the nonces, in order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    auto nonce = random_nonce();
    page.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    nonces.push_back("'nonce-" + nonce + "'");
  }
  return nonces;
}

void add_sources(Policy& policy, const std::string& directive,
                 const std::vector<std::string>& additions) {
  if (additions.empty()) {
    return;
  }
  std::vector<std::string> sources;
  const std::string& configured = policy[directive];
  std::size_t at = 0;
  while (at < configured.size()) {
    const auto end = configured.find(' ', at);
    const auto word = configured.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!word.empty()) {
      sources.push_back(word);
    }
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.push_back("'self'");
  }
  sources.insert(sources.end(), additions.begin(), additions.end());
  std::string joined;
  for (const auto& source : sources) {
    joined += (joined.empty() ? "" : " ") + source;
  }
  policy[directive] = joined;
}

} // namespace

const Policy& configured_policy() {
  static const Policy policy{
      {"base-uri", "'none'"},
      {"connect-src", "ipc: http://ipc.localhost"},
      {"default-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' data: tfhost: http://tfhost.localhost"},
      {"media-src", "'self' blob: tfhost: http://tfhost.localhost"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self'"},
  };
  return policy;
}

std::optional<std::string> get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find(table, key);
  if (entry == nullptr) {
    return std::nullopt;
  }
  std::string out;
  if (!decompress(*entry, out)) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::pair<std::string_view, std::string_view>> list(const AssetTable& table) {
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  entries.reserve(table.count);
  for (std::size_t i = 0; i < table.count; ++i) {
    entries.emplace_back(table.entries[i].key,
                         std::string_view{reinterpret_cast<const char*>(table.entries[i].data),
                                          table.entries[i].size});
  }
  return entries;
}

std::vector<std::string> hashes(const AssetTable& table, std::string_view page_key) {
  std::vector<std::string> result(table.script_hashes,
                                  table.script_hashes + table.script_hash_count);
  for (std::size_t i = 0; i < table.page_count; ++i) {
    if (table.pages[i].key == page_key) {
      result.insert(result.end(), table.pages[i].hashes,
                    table.pages[i].hashes + table.pages[i].count);
    }
  }
  return result;
}

std::string content_type(std::string_view path, std::string_view bytes) {
  if (!ends_with(path, ".svg")) {
    if (auto sniffed = sniffed_type(bytes)) {
      return *sniffed;
    }
  }
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  const auto extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  static const std::map<std::string_view, std::string_view> types{
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"bin", "application/octet-stream"},
      {"csv", "text/csv"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
  };
  const auto found = types.find(extension);
  return std::string{found != types.end() ? found->second : "text/html"};
}

std::string page_policy(const Policy& configured, const std::vector<std::string>& script_hashes,
                        std::string& page) {
  Policy policy = configured;
  auto script_additions = fill_nonces(page, script_nonce_placeholder);
  const auto style_additions = fill_nonces(page, style_nonce_placeholder);
  script_additions.insert(script_additions.end(), script_hashes.begin(), script_hashes.end());
  add_sources(policy, "script-src", script_additions);
  add_sources(policy, "style-src", style_additions);
  std::string header;
  for (const auto& [directive, sources] : policy) {
    header += (header.empty() ? "" : "; ") + directive + " " + sources;
  }
  return header;
}

std::optional<Served> serve(const AssetTable& table, const Policy& policy, std::string_view path) {
  std::string_view trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '/') {
    trimmed.remove_suffix(1);
  }
  std::string decoded = percent_decode(trimmed);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  for (const std::string& candidate :
       {decoded, decoded + ".html", decoded + "/index.html", std::string{"index.html"}}) {
    const std::string key = "/" + candidate;
    auto body = get(table, key);
    if (!body) {
      continue;
    }
    Served served;
    served.key = key;
    served.content_type = content_type(decoded, *body);
    if (ends_with(key, ".html")) {
      served.csp = page_policy(policy, hashes(table, key), *body);
    }
    served.body = std::move(*body);
    return served;
  }
  return std::nullopt;
}

void allow_frames_from(const webshell::Request& request, webshell::Response& response,
                       std::string_view origin) {
  std::string_view path = request.url;
  if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
    const auto start = path.find('/', scheme + 3);
    path = start == std::string_view::npos ? std::string_view{"/"} : path.substr(start);
  }
  path = path.substr(0, path.find_first_of("?#"));
  if (path != "/" && !ends_with(path, "/index.html")) {
    return;
  }
  auto policy = webshell::header(response.headers, "Content-Security-Policy");
  if (!policy || !std::all_of(policy->begin(), policy->end(), [](unsigned char c) {
        return c == '\t' || (c >= 32 && c <= 126);
      })) {
    return;
  }
  const std::string from = "frame-src 'none'";
  const std::string to = "frame-src " + std::string{origin};
  for (std::size_t at = policy->find(from); at != std::string::npos;
       at = policy->find(from, at + to.size())) {
    policy->replace(at, from.size(), to);
  }
  webshell::set_header(response.headers, "Content-Security-Policy", *policy);
}

} // namespace context
