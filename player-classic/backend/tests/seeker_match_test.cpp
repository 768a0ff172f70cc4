// Which typed texts name a known host: its name or UUID in any letter case, or one of its
// addresses, bare or with its port.

#include "computerseeker.h"
#include "nvcomputer.h"

#include <gtest/gtest.h>

namespace {

NvComputer knownHost()
{
  NvComputer host;
  host.name = QStringLiteral("Den-PC");
  host.uuid = QStringLiteral("0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9");
  host.localAddress = NvAddress(QStringLiteral("192.168.1.5"), 47989);
  host.remoteAddress = NvAddress(QStringLiteral("den.lan"), 47989);
  host.ipv6Address = NvAddress(QStringLiteral("fe80::1"), 48000);
  host.manualAddress = NvAddress(QStringLiteral("192.168.1.5"), 47989);
  return host;
}

} // namespace

TEST(SeekerMatch, NamesUuidsAndAddressesAsTyped)
{
  const NvComputer host = knownHost();
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"Den-PC", true},
      {"den-pc", true},
      {"DEN-PC", true},
      {"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9", true},
      {"192.168.1.5", true},
      {"192.168.1.5:47989", true},
      {"192.168.1.5:48000", false},
      {"DEN.LAN", true},
      {"den.lan:47989", true},
      {"fe80::1", true},
      {"[fe80::1]:48000", true},
      {"[FE80::1]:48000", true},
      {"fe80::1:48000", false},
      {"[fe80::1]:47989", false},
      {"Den", false},
      {"den-pc ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputerSeeker::matches(host, QString::fromUtf8(c.text)), c.matches) << c.text;
  }
}

TEST(SeekerMatch, TheActiveAddressCountsAndNullAddressesNever)
{
  NvComputer host;
  host.name = QStringLiteral("Attic");
  host.uuid = QStringLiteral("ffee");
  EXPECT_FALSE(ComputerSeeker::matches(host, QStringLiteral("<NULL>")));
  EXPECT_FALSE(ComputerSeeker::matches(host, QStringLiteral(":0")));

  host.activeAddress = NvAddress(QStringLiteral("10.0.0.7"), 50000);
  EXPECT_TRUE(ComputerSeeker::matches(host, QStringLiteral("10.0.0.7:50000")));
  EXPECT_TRUE(ComputerSeeker::matches(host, QStringLiteral("10.0.0.7")));
}
