#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sysctl/sysctl.h"

namespace {

std::string release() {
  utsname info{};
  EXPECT_EQ(::uname(&info), 0);
  return info.release;
}

TEST(MacsimSysctl, ReadsATextWithItsSizeFirst) {
  std::size_t size = 0;
  ASSERT_EQ(macsim_sysctlbyname("kern.osversion", nullptr, &size, nullptr, 0), 0);
  const std::string expected = release();
  EXPECT_EQ(size, expected.size() + 1);

  std::vector<char> value(size + 8, 'x');
  std::size_t room = value.size();
  ASSERT_EQ(macsim_sysctlbyname("kern.osversion", value.data(), &room, nullptr, 0), 0);
  EXPECT_EQ(room, expected.size() + 1);
  EXPECT_EQ(std::string(value.data()), expected);
}

TEST(MacsimSysctl, AShortBufferGetsWhatFitsAndENOMEM) {
  const std::string expected = release();
  ASSERT_GE(expected.size(), 2U);
  std::vector<char> value(expected.size() + 1, 'x');
  std::size_t room = 2;
  errno = 0;
  EXPECT_EQ(macsim_sysctlbyname("kern.osversion", value.data(), &room, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(room, 2U);
  EXPECT_EQ(std::string(value.data(), 2), expected.substr(0, 2));
  EXPECT_EQ(value[2], 'x'); // nothing past the buffer's stated size
}

TEST(MacsimSysctl, EveryAnsweredNameHasAText) {
  for (const char* name : {"hw.model", "machdep.cpu.brand_string", "kern.osversion"}) {
    std::size_t size = 0;
    EXPECT_EQ(macsim_sysctlbyname(name, nullptr, &size, nullptr, 0), 0) << name;
    EXPECT_GE(size, 1U) << name;
  }
}

struct refusal_t {
  const char* what;
  const char* name;
  bool with_buffer;
  bool with_size;
  bool with_new_value;
  int error;
};

TEST(MacsimSysctl, RefusesWithTheSystemsErrors) {
  const refusal_t cases[] = {
      {"the wire limit is absent here", "vm.user_wire_limit", true, true, false, ENOENT},
      {"its size is absent too", "vm.user_wire_limit", false, true, false, ENOENT},
      {"unknown name", "kern.nothing", true, true, false, ENOENT},
      {"empty name", "", true, true, false, ENOENT},
      {"no name", nullptr, true, true, false, EINVAL},
      {"a buffer without its size", "kern.osversion", true, false, false, EINVAL},
      {"names are read-only", "kern.osversion", false, false, true, EPERM},
  };
  for (const auto& c : cases) {
    std::uint64_t value = 77;
    std::size_t size = sizeof value;
    std::uint64_t new_value = 1;
    errno = 0;
    const int result = macsim_sysctlbyname(
        c.name, c.with_buffer ? &value : nullptr, c.with_size ? &size : nullptr,
        c.with_new_value ? &new_value : nullptr, c.with_new_value ? sizeof new_value : 0);
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    EXPECT_EQ(value, 77U) << c.what;
    EXPECT_EQ(size, sizeof value) << c.what;
  }
}

} // namespace
