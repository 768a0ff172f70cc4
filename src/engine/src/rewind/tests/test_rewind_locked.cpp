#include "rewind/rewind_locked.h"
#include "rewind/tests/lock_limited_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <numeric>
#include <vector>

namespace {

using rewind_track::locked_bytes;
using rewind_track::page_size;
using rewind_track::secure_buffer_t;

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  std::iota(out.begin(), out.end(), seed);
  return out;
}

bool all_zero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

TEST(rewind_locked, page_size_is_the_systems) {
  EXPECT_EQ(page_size(), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(rewind_track::round_to_page(0), 0u);
  EXPECT_EQ(rewind_track::round_to_page(1), page_size());
  EXPECT_EQ(rewind_track::round_to_page(page_size()), page_size());
  EXPECT_EQ(rewind_track::round_to_page(page_size() + 1), 2 * page_size());
}

// Each row appends in turn and gives the capacity expected after it: at least 64 KiB, at
// least doubling, and whole pages.
TEST(rewind_locked, append_grows_geometrically_in_whole_pages) {
  struct row_t {
    std::vector<std::size_t> appends;
    std::vector<std::size_t> capacities;
  };
  const std::size_t p = page_size();
  const auto pages = [p](std::size_t n) { return rewind_track::round_to_page(n); };
  const std::vector<row_t> rows = {
      {{1}, {65536}},
      {{65536}, {65536}},
      {{65537}, {pages(65537)}},
      {{10, 65530}, {65536, 131072}},
      {{60000, 6000, 200000}, {65536, 131072, pages(266000)}},
      {{3 * p + 1, 1}, {std::max<std::size_t>(65536, pages(3 * p + 1)),
                        std::max<std::size_t>(65536, pages(3 * p + 1))}},
  };
  for (const auto& row : rows) {
    const std::uint64_t base = locked_bytes();
    secure_buffer_t buffer;
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < row.appends.size(); ++i) {
      const auto added = bytes_of(row.appends[i], static_cast<std::uint8_t>(i * 31));
      const auto offset = buffer.append(added);
      ASSERT_TRUE(offset.has_value());
      EXPECT_EQ(*offset, expected.size());
      expected.insert(expected.end(), added.begin(), added.end());
      EXPECT_EQ(buffer.capacity, row.capacities[i]) << "append " << i;
      EXPECT_EQ(buffer.capacity % p, 0u);
      EXPECT_EQ(locked_bytes() - base, buffer.capacity);
    }
    ASSERT_EQ(buffer.size, expected.size());
    EXPECT_EQ(std::memcmp(buffer.data, expected.data(), expected.size()), 0);
  }
}

TEST(rewind_locked, destruction_and_moves_return_the_count) {
  const std::uint64_t base = locked_bytes();
  {
    secure_buffer_t a;
    ASSERT_TRUE(a.append(bytes_of(1000, 1)));
    const std::size_t cap = a.capacity;
    EXPECT_EQ(locked_bytes(), base + cap);

    secure_buffer_t b(std::move(a));
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(b.size, 1000u);
    EXPECT_EQ(locked_bytes(), base + cap);

    secure_buffer_t c;
    ASSERT_TRUE(c.append(bytes_of(200000, 2)));
    EXPECT_EQ(locked_bytes(), base + cap + c.capacity);
    c = std::move(b);  // c's old block is released, b's taken over
    EXPECT_EQ(locked_bytes(), base + cap);
    EXPECT_EQ(c.size, 1000u);
    EXPECT_EQ(c.data[999], bytes_of(1000, 1)[999]);
  }
  EXPECT_EQ(locked_bytes(), base);
}

TEST(rewind_locked, shrink_reserve_and_truncate) {
  const std::uint64_t base = locked_bytes();
  const std::size_t p = page_size();
  secure_buffer_t buffer;
  EXPECT_TRUE(buffer.shrink_to_fit());  // empty and holding nothing
  EXPECT_TRUE(buffer.reserve(300000));
  EXPECT_EQ(buffer.capacity, rewind_track::round_to_page(300000));
  EXPECT_TRUE(buffer.reserve(1000));  // already enough: unchanged
  EXPECT_EQ(buffer.capacity, rewind_track::round_to_page(300000));

  const auto data = bytes_of(p + 10, 7);
  ASSERT_TRUE(buffer.append(data));
  EXPECT_TRUE(buffer.shrink_to_fit());
  EXPECT_EQ(buffer.capacity, 2 * p);
  EXPECT_EQ(locked_bytes(), base + 2 * p);
  EXPECT_EQ(std::memcmp(buffer.data, data.data(), data.size()), 0);

  buffer.truncate(buffer.size + 5);  // beyond the size: nothing
  EXPECT_EQ(buffer.size, data.size());
  buffer.truncate(100);
  EXPECT_EQ(buffer.size, 100u);
  EXPECT_TRUE(all_zero(buffer.data + 100, data.size() - 100));
  EXPECT_EQ(std::memcmp(buffer.data, data.data(), 100), 0);

  EXPECT_TRUE(buffer.shrink_to_fit());
  EXPECT_EQ(buffer.capacity, p);
  buffer.truncate(0);
  EXPECT_TRUE(buffer.shrink_to_fit());  // empty: everything goes back
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
  EXPECT_EQ(locked_bytes(), base);
}

// Room written in place, and the unused end of a large block split off as a buffer of its
// own: no byte is copied or lost, the count stays with the pages, and growing the end again
// keeps them. A small block has no end to split; it shrinks as before.
TEST(rewind_locked, extend_and_split_tail) {
  const std::uint64_t base = locked_bytes();
  const std::size_t p = page_size();
  const long long vm_base = test::vm_locked_bytes();
  secure_buffer_t small;
  ASSERT_TRUE(small.extend(p + 10));
  EXPECT_EQ(small.capacity, rewind_track::round_to_page(65536));
  EXPECT_EQ(small.split_tail().data, nullptr);
  EXPECT_EQ(small.capacity, rewind_track::round_to_page(65536));
  small = secure_buffer_t{};

  secure_buffer_t buffer;
  ASSERT_TRUE(buffer.reserve(1 << 20));
  const auto room = buffer.extend(p + 10);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->size(), p + 10);
  EXPECT_EQ(room->data(), buffer.data);
  EXPECT_EQ(buffer.size, p + 10);
  const auto data = bytes_of(p + 10, 3);
  std::copy(data.begin(), data.end(), room->begin());
  EXPECT_FALSE(buffer.extend(SIZE_MAX)) << "past what can be counted";
  EXPECT_EQ(buffer.size, p + 10);

  const std::size_t capacity = buffer.capacity;
  auto tail = buffer.split_tail();
  EXPECT_EQ(buffer.capacity, 2 * p);
  EXPECT_EQ(tail.data, buffer.data + 2 * p);
  EXPECT_EQ(tail.capacity, capacity - 2 * p);
  EXPECT_EQ(tail.size, 0u);
  EXPECT_EQ(locked_bytes(), base + capacity);
  EXPECT_EQ(test::vm_locked_bytes() - vm_base, static_cast<long long>(capacity));
  EXPECT_TRUE(all_zero(tail.data, tail.capacity)) << "the end never held anything";
  EXPECT_EQ(buffer.split_tail().data, nullptr) << "nothing left past the bytes";

  ASSERT_TRUE(tail.move_to(capacity));
  EXPECT_EQ(locked_bytes(), base + 2 * p + capacity);
  EXPECT_EQ(test::vm_locked_bytes() - vm_base, static_cast<long long>(2 * p + capacity));
  tail = secure_buffer_t{};
  EXPECT_EQ(locked_bytes(), base + 2 * p);
  EXPECT_EQ(std::memcmp(buffer.data, data.data(), data.size()), 0);
  // A small mapped block still grows in place.
  ASSERT_TRUE(buffer.move_to(4 * p));
  EXPECT_EQ(std::memcmp(buffer.data, data.data(), data.size()), 0);
  EXPECT_EQ(locked_bytes(), base + 4 * p);
  buffer = secure_buffer_t{};
  EXPECT_EQ(locked_bytes(), base);
  EXPECT_EQ(test::vm_locked_bytes(), vm_base);
}

TEST(rewind_locked, move_to_refuses_a_block_too_small_for_the_bytes) {
  secure_buffer_t buffer;
  ASSERT_TRUE(buffer.append(bytes_of(70000, 3)));
  const std::size_t cap = buffer.capacity;
  EXPECT_FALSE(buffer.move_to(60000));
  EXPECT_FALSE(buffer.move_to(0));
  EXPECT_EQ(buffer.capacity, cap);
  EXPECT_EQ(buffer.size, 70000u);
  EXPECT_FALSE(buffer.reserve(SIZE_MAX));
  EXPECT_FALSE(buffer.append(std::span<const std::uint8_t>(buffer.data, SIZE_MAX - 10)));
  EXPECT_EQ(buffer.capacity, cap);
}

TEST(rewind_locked, secure_zero_wipes) {
  auto data = bytes_of(333, 9);
  rewind_track::secure_zero(data.data(), data.size());
  EXPECT_TRUE(all_zero(data.data(), data.size()));
  rewind_track::secure_zero(nullptr, 10);  // nothing to wipe
}

TEST(rewind_locked, blocks_are_locked_in_the_process) {
  const long long base = test::vm_locked_bytes();
  ASSERT_GE(base, 0);
  {
    secure_buffer_t buffer;
    ASSERT_TRUE(buffer.reserve(4 << 20));
    EXPECT_GE(test::vm_locked_bytes() - base, 4 << 20);
  }
  EXPECT_EQ(test::vm_locked_bytes(), base);
}

// Under a small limit and without the right to lock past it, growing fails cleanly: no bytes
// written, the buffer and the count unchanged.
TEST(rewind_locked, a_refused_lock_leaves_the_buffer_as_it_was) {
  const auto result = test::run_lock_limited(1 << 20, [] {
    secure_buffer_t buffer;
    std::string out;
    const bool small = buffer.append(bytes_of(100000, 4)).has_value();
    const std::size_t cap = buffer.capacity;
    const std::uint64_t count = locked_bytes();
    const bool big = buffer.append(bytes_of(2 << 20, 5)).has_value();
    const bool big_reserve = buffer.reserve(2 << 20);
    out += small ? "small " : "no-small ";
    out += big || big_reserve ? "big " : "no-big ";
    out += buffer.capacity == cap && buffer.size == 100000 && locked_bytes() == count ? "kept"
                                                                                        : "changed";
    return out;
  });
  ASSERT_EQ(result.exit_code, 0) << result.text;
  EXPECT_EQ(result.text, "small no-big kept");
}

// A process whose soft limit is below its hard one raises it before its first lock, so a
// buffer between the two locks; a buffer above the hard limit does not.
TEST(rewind_locked, the_soft_limit_is_raised_to_the_hard_one) {
  struct row_t {
    std::size_t soft, hard, bytes;
    long long soft_after;
    int locked;
  };
  const std::vector<row_t> rows = {
      {1 << 20, 8 << 20, 4 << 20, 8 << 20, 1},
      {1 << 20, 8 << 20, 12 << 20, 8 << 20, 0},
      {2 << 20, 2 << 20, 1 << 20, 2 << 20, 1},
      {2 << 20, 2 << 20, 4 << 20, 2 << 20, 0},
  };
  for (const auto& row : rows) {
    const auto result = test::run_program_lock_limited(
        row.soft, row.hard, {TF_LOCK_ROOM_PROBE, std::to_string(row.bytes)});
    ASSERT_EQ(result.exit_code, 0) << result.text;
    std::istringstream lines(result.text);
    std::map<std::string, long long> v;
    std::string name;
    long long value = 0;
    while (lines >> name >> value) {
      v[name] = value;
    }
    EXPECT_EQ(v["soft_before"], static_cast<long long>(row.soft)) << result.text;
    EXPECT_EQ(v["soft_after"], row.soft_after) << result.text;
    EXPECT_EQ(v["locked"], row.locked) << result.text;
    EXPECT_EQ(v["count"], row.locked ? static_cast<long long>(rewind_track::round_to_page(row.bytes))
                                     : 0)
        << result.text;
  }
}

}  // namespace
