// sw_vers stand-in: the system's name, version and build as the process information
// stand-in reports them.

#include <Foundation/NSProcessInfo.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "14.0", "13.6.1": the patch number only when there is one.
std::string version_text() {
  const auto version = NSProcessInfo::processInfo().operatingSystemVersion();
  std::string text =
      std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
  if (version.patchVersion != 0) {
    text += "." + std::to_string(version.patchVersion);
  }
  return text;
}

constexpr const char* product_name = "macOS";
constexpr const char* build_version = "23A344";

} // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::printf("ProductName:\t\t%s\nProductVersion:\t\t%s\nBuildVersion:\t\t%s\n", product_name,
                version_text().c_str(), build_version);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-productVersion") == 0) {
    std::printf("%s\n", version_text().c_str());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-productName") == 0) {
    std::printf("%s\n", product_name);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "-buildVersion") == 0) {
    std::printf("%s\n", build_version);
    return 0;
  }
  std::fputs("usage: sw_vers [-productName|-productVersion|-buildVersion]\n", stderr);
  return 1;
}
