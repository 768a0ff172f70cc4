#pragma once
// Plain records shared by the shell's interfaces: requests and responses of the custom URL
// schemes, images, and a result that carries an error text.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace webshell {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request of a page to a URL scheme the app answers.
struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

// The value of the first header of that name (case-insensitive), or none.
std::optional<std::string> header(const Headers& headers, std::string_view name);
// Replaces every header of that name (case-insensitive) by one with `value`.
void set_header(Headers& headers, const std::string& name, const std::string& value);

// RGBA pixels, four bytes each, rows from top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

template <class T>
struct Result {
  std::optional<T> value;
  std::string error;

  static Result ok(T v) { return {std::move(v), {}}; }
  static Result fail(std::string e) { return {std::nullopt, std::move(e)}; }
  explicit operator bool() const { return value.has_value(); }
};

} // namespace webshell
