#include "sysctl/sysctl.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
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

std::optional<std::string> text_of(std::string_view name) {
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

int fail(int error) {
  errno = error;
  return -1;
}

} // namespace

int macsim_sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                        std::size_t newlen) {
  if (name == nullptr || (oldp != nullptr && oldlenp == nullptr)) {
    return fail(EINVAL);
  }
  const auto text = text_of(name);
  if (!text) {
    return fail(ENOENT);
  }
  if (newp != nullptr || newlen != 0) {
    return fail(EPERM);
  }
  const std::size_t size = text->size() + 1;
  if (oldp == nullptr) {
    if (oldlenp != nullptr) {
      *oldlenp = size;
    }
    return 0;
  }
  const std::size_t copied = std::min(*oldlenp, size);
  std::memcpy(oldp, text->c_str(), copied);
  *oldlenp = copied;
  return copied < size ? fail(ENOMEM) : 0;
}
