// sysctl stand-in: prints the values of the names it is given, read like any other program
// reads them, through sysctlbyname (the texts of this computer's own description).

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "sysctl/sysctl.h"

namespace {

std::optional<std::string> text_of(const char* name) {
  std::size_t size = 0;
  if (macsim_sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0) {
    return std::nullopt;
  }
  std::string value(size, '\0');
  if (macsim_sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) {
    return std::nullopt;
  }
  value.resize(std::strlen(value.c_str()));
  return value;
}

} // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool values_only = argc > 1 && std::strcmp(argv[1], "-n") == 0;
  if (values_only) {
    first = 2;
  }
  if (first >= argc) {
    std::fputs("usage: sysctl [-n] name ...\n", stderr);
    return 1;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    const auto value = text_of(argv[i]);
    if (!value) {
      std::fprintf(stderr, "sysctl: unknown oid '%s'\n", argv[i]);
      status = 1;
      continue;
    }
    if (values_only) {
      std::printf("%s\n", value->c_str());
    } else {
      std::printf("%s: %s\n", argv[i], value->c_str());
    }
  }
  return status;
}
