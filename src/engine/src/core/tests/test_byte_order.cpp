#include "core/byte_order.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

namespace bo = byte_order;

// Usable in constant expressions: a wire layout may be checked at compile time.
constexpr std::uint32_t at_compile_time() {
  std::uint8_t b[4]{};
  bo::store_be32(b, 0x01020304);
  return bo::load_le32(b);
}
static_assert(at_compile_time() == 0x04030201);

// One row: the bytes in wire order and the value they hold in each byte order.
struct row_t {
  std::vector<std::uint8_t> bytes;
  std::uint64_t le;
  std::uint64_t be;
};

const row_t rows[] = {
    {{0x01, 0x02}, 0x0201, 0x0102},
    {{0xFF, 0x80}, 0x80FF, 0xFF80},
    {{0x01, 0x02, 0x03, 0x04}, 0x04030201, 0x01020304},
    {{0xFE, 0xDC, 0xBA, 0x98}, 0x98BADCFE, 0xFEDCBA98},
    {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0807060504030201, 0x0102030405060708},
    {{0x80, 0, 0, 0, 0, 0, 0, 0xFF}, 0xFF00000000000080, 0x80000000000000FF},
};

std::uint64_t load(bool le, const std::uint8_t* p, std::size_t n) {
  switch (n) {
  case 2:
    return le ? bo::load_le16(p) : bo::load_be16(p);
  case 4:
    return le ? bo::load_le32(p) : bo::load_be32(p);
  default:
    return le ? bo::load_le64(p) : bo::load_be64(p);
  }
}

void store(bool le, std::uint8_t* p, std::size_t n, std::uint64_t v) {
  switch (n) {
  case 2:
    return le ? bo::store_le16(p, static_cast<std::uint16_t>(v))
              : bo::store_be16(p, static_cast<std::uint16_t>(v));
  case 4:
    return le ? bo::store_le32(p, static_cast<std::uint32_t>(v))
              : bo::store_be32(p, static_cast<std::uint32_t>(v));
  default:
    return le ? bo::store_le64(p, v) : bo::store_be64(p, v);
  }
}

TEST(ByteOrder, LoadsAndStoresEveryWidthAtEveryAlignment) {
  for (const auto& row : rows) {
    const std::size_t n = row.bytes.size();
    for (const bool le : {true, false}) {
      SCOPED_TRACE(::testing::Message() << n << (le ? " LE" : " BE"));
      const std::uint64_t value = le ? row.le : row.be;
      for (std::size_t offset = 0; offset < 8; ++offset) {
        // Guard bytes on both sides show a store writes exactly its width.
        std::vector<std::uint8_t> buf(offset + n + 1, 0xA5);
        std::copy(row.bytes.begin(), row.bytes.end(), buf.begin() + static_cast<long>(offset));
        EXPECT_EQ(load(le, buf.data() + offset, n), value);

        std::vector<std::uint8_t> out(offset + n + 1, 0xA5);
        store(le, out.data() + offset, n, value);
        EXPECT_EQ(out, buf);
      }
    }
  }
}

TEST(ByteOrder, CharAndStdByteBuffersAndSignedValues) {
  const char text[] = "\xFE\xFF\x80\x00";
  EXPECT_EQ(bo::load_le16(text), 0xFFFEu);
  EXPECT_EQ(bo::load_le<std::int16_t>(text), -2);
  EXPECT_EQ(bo::load_be<std::int16_t>(text + 2), -32768);
  EXPECT_EQ(bo::load_le<std::int32_t>(text), 0x0080FFFE);

  std::array<std::byte, 8> b{};
  bo::store_le<std::int64_t>(b.data(), -2);
  EXPECT_EQ(std::to_integer<int>(b[0]), 0xFE);
  EXPECT_EQ(std::to_integer<int>(b[7]), 0xFF);
  EXPECT_EQ(bo::load_le<std::int64_t>(b.data()), -2);
  bo::store_be<std::int32_t>(b.data(), -0x12345678);
  EXPECT_EQ(bo::load_be<std::int32_t>(b.data()), -0x12345678);
  EXPECT_EQ(bo::load_be32(b.data()), 0xEDCBA988u);

  char out[2];
  bo::store_be16(out, 0xC3A9);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xC3);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xA9);
}

} // namespace
