// The host address a user types, as the add task will ask it.

#include "typedhostaddress.h"

#include <gtest/gtest.h>

TEST(TypedAddress, AddressesAndPortsAsTyped)
{
  const struct {
    const char* text;
    const char* address; // null: the text is no address
    unsigned short port;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", 47989},
      {"192.168.1.20:48000", "192.168.1.20", 48000},
      {"fe80::1", "fe80::1", 47989},
      {"[fe80::1]:48000", "fe80::1", 48000},
      {"[fe80::1]", "fe80::1", 47989},
      {"den.lan", "den.lan", 47989},
      {"Den.Lan:1234", "den.lan", 1234},
      {"127.0.0.1:65535", "127.0.0.1", 65535},
      {"192.168.1.20:65536", nullptr, 0},
      {"192.168.1.20:port", nullptr, 0},
      {"not an address!", nullptr, 0},
      {"a b, c; d", nullptr, 0},
      {"[fe80::1", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    const NvAddress parsed = parseTypedHostAddress(QString::fromUtf8(c.text));
    if (c.address == nullptr) {
      EXPECT_TRUE(parsed.isNull()) << c.text << " gave " << parsed.toString().toStdString();
      continue;
    }
    EXPECT_EQ(parsed.address().toStdString(), c.address) << c.text;
    EXPECT_EQ(parsed.port(), c.port) << c.text;
  }
}
