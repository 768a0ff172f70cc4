// The preferences reader of the stand-in: a user's values from the JSON files the user
// defaults keep, read on every call so that a changed setting is seen by the next reader.

#include <CoreFoundation/CoreFoundation.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

const CFStringRef kCFPreferencesAnyApplication = CFSTR("kCFPreferencesAnyApplication");
const CFStringRef kCFPreferencesCurrentApplication = CFSTR("kCFPreferencesCurrentApplication");
const CFStringRef kCFPreferencesAnyUser = CFSTR("kCFPreferencesAnyUser");
const CFStringRef kCFPreferencesCurrentUser = CFSTR("kCFPreferencesCurrentUser");
const CFStringRef kCFPreferencesAnyHost = CFSTR("kCFPreferencesAnyHost");
const CFStringRef kCFPreferencesCurrentHost = CFSTR("kCFPreferencesCurrentHost");

namespace {

std::string text_of(CFStringRef string) {
  if (string == nullptr) {
    return {};
  }
  const CFIndex length = CFStringGetLength(string);
  CFIndex used = 0;
  CFStringGetBytes(string, CFRange{0, length}, kCFStringEncodingUTF8, 0, 0, nullptr, 0, &used);
  std::string text(static_cast<std::size_t>(used), '\0');
  CFStringGetBytes(string, CFRange{0, length}, kCFStringEncodingUTF8, 0, 0,
                   reinterpret_cast<UInt8*>(text.data()), used, &used);
  return text;
}

// The file a program's own values live in, as the user defaults name it for a bare executable.
std::string program_name() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string{"program"} : exe.filename().string();
}

std::optional<fs::path> store_of(CFStringRef application_id, CFStringRef user_name) {
  // Only the current user's values are kept; there is no store for every user.
  if (user_name != kCFPreferencesCurrentUser) {
    return std::nullopt;
  }
  std::string domain;
  if (application_id == kCFPreferencesAnyApplication) {
    domain = ".GlobalPreferences";
  } else if (application_id == kCFPreferencesCurrentApplication) {
    domain = program_name();
  } else {
    domain = text_of(application_id);
  }
  // A domain names a file in the folder, never a path out of it.
  if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos) {
    return std::nullopt;
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return fs::path{home} / ".config" / "macsim" / "defaults" / (domain + ".json");
}

} // namespace

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef application_id,
                                         CFStringRef user_name, CFStringRef) {
  const auto path = store_of(application_id, user_name);
  if (!path || key == nullptr) {
    return nullptr;
  }
  std::ifstream in{*path, std::ios::binary};
  if (!in) {
    return nullptr;
  }
  const auto store = nlohmann::json::parse(in, nullptr, false);
  if (!store.is_object()) {
    return nullptr;
  }
  const auto found = store.find(text_of(key));
  if (found == store.end()) {
    return nullptr;
  }
  if (found->is_number_integer()) {
    const std::int64_t whole = found->get<std::int64_t>();
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &whole);
  }
  if (found->is_number()) {
    const double value = found->get<double>();
    return CFNumberCreate(nullptr, kCFNumberDoubleType, &value);
  }
  if (found->is_string()) {
    return CFStringCreateWithCString(nullptr, found->get<std::string>().c_str(),
                                     kCFStringEncodingUTF8);
  }
  return nullptr;
}

double CFStringGetDoubleValue(CFStringRef string) {
  const std::string text = text_of(string);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? 0.0 : value;
}
