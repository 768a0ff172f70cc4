// sysctl stand-in: the few read-only names the app asks for, answered from this computer's
// own description (the firmware's product name or the machine word, the processor's model
// name and the kernel release).

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return trimmed(line);
}

utsname uname_info() {
  utsname info{};
  if (::uname(&info) != 0) {
    std::memset(&info, 0, sizeof info);
  }
  return info;
}

// The firmware's product name when it is readable, else the machine word ("x86_64").
std::string model() {
  auto name = first_line("/sys/class/dmi/id/product_name");
  return name.empty() ? std::string{uname_info().machine} : name;
}

// The first "model name" of /proc/cpuinfo; some processors name it "Processor" or "cpu model".
std::string cpu_brand() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::string fallback;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    const auto key = trimmed(line.substr(0, colon));
    const auto value = trimmed(line.substr(colon + 1));
    if (key == "model name" && !value.empty()) {
      return value;
    }
    if ((key == "Processor" || key == "cpu model") && fallback.empty()) {
      fallback = value;
    }
  }
  return fallback;
}

std::optional<std::string> value_of(std::string_view name) {
  if (name == "hw.model") {
    return model();
  }
  if (name == "machdep.cpu.brand_string") {
    return cpu_brand();
  }
  if (name == "kern.osversion") {
    return std::string{uname_info().release};
  }
  return std::nullopt;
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
    const auto value = value_of(argv[i]);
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
