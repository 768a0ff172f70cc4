#pragma once
// The cloud's rules for what people type and see: display names, public account ids, and the
// word list whose words a device link shows on both devices. Pure functions of their input.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace link_proto::cloud {

// The account's and devices' display name: trimmed of Unicode white space at both ends, then
// 1 to 32 characters (not bytes) and no C0 control, DEL or C1 control; none otherwise, and for
// text that is not UTF-8.
std::optional<std::string> clean_name(std::string_view text);

// The six-digit public account id as a user types it: trimmed, every leading "#" removed,
// trimmed again, then exactly six ASCII digits not starting with 0; none otherwise.
std::optional<std::string> parse_public_id(std::string_view text);

inline constexpr std::size_t WORD_COUNT = 2048;

// The 2048 upper-case words, indexed by 11-bit numbers. The list is split from its stored text
// once, on first use from any thread; later uses read the finished array.
class word_list_t {
public:
  using words_t = std::array<std::string_view, WORD_COUNT>;

  const words_t& words() const;
  std::string_view operator[](std::size_t index) const { return words()[index]; }
  static constexpr std::size_t size() { return WORD_COUNT; }
  words_t::const_iterator begin() const { return words().begin(); }
  words_t::const_iterator end() const { return words().end(); }
};

inline constexpr word_list_t WORDS{};

} // namespace link_proto::cloud
