#pragma once
// Thumbnails of windows and displays for the page's share picker: a small cache that answers
// repeated requests of the same picture within one second, and the responses that carry them.

#include "webshell/types.h"

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace thumbnail {

enum class Kind : std::uint8_t { display, window };

struct Key {
  std::string id;          // 1 to 256 bytes; a window's number for a window
  std::uint32_t width = 0; // 32 to 1280
  Kind kind = Kind::display;
  auto operator<=>(const Key&) const = default;
};

// Which display a display thumbnail shows, as far as the engine told.
struct DisplayChoice {
  enum class Kind { unresolved, named, primary };
  Kind kind = Kind::unresolved;
  std::string name; // for a named display
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Cache {
public:
  static constexpr std::size_t max_entries = 48;

  explicit Cache(Clock now = std::chrono::steady_clock::now) : m_now(std::move(now)) {}

  // Drops every entry a whole second old or older; then, with fewer than 48 left, stores the
  // picture under `key` (replacing one of the same key).
  void insert(const Key& key, std::string png);
  // The picture of `key` while it is less than a second old.
  std::optional<std::string> lookup(const Key& key) const;
  std::size_t size() const;

private:
  struct entry_t {
    std::chrono::steady_clock::time_point stored;
    std::string png;
  };
  Clock m_now;
  mutable std::mutex m_mutex;
  std::map<Key, entry_t> m_entries;
};

// 200 with the PNG, "image/png", not stored, not sniffed.
webshell::Response image_response(std::string png);
// `status`, an empty body, not stored.
webshell::Response empty_response(int status);

// Makes the picture (PNG bytes) of a window or display, or nothing. Blocks: run it on a
// blocking worker.
using Capture = std::function<std::optional<std::string>(const Key&, const DisplayChoice&)>;
// This system's capture: it makes no pictures, as on the Mac.
std::optional<std::string> capture_thumbnail(const Key& key, const DisplayChoice& choice);

} // namespace thumbnail
