#include "core/thread_name.h"

#include <pthread.h>

#include <cstring>

#include <utf8/utf8.h>

namespace platf {
namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t system_thread_name_bytes = 15;

thread_local std::string current_thread_name;

} // namespace

std::string_view fit_thread_name(std::string_view name, std::size_t max_bytes) {
  return name.substr(0, utf8::fit_length(name, max_bytes));
}

void set_thread_name(std::string_view name) {
  // Stops at an embedded NUL, as the system call would.
  current_thread_name.assign(name.data(), strnlen(name.data(), name.size()));
  std::string fitted{fit_thread_name(current_thread_name, system_thread_name_bytes)};
  pthread_setname_np(pthread_self(), fitted.c_str());
}

const std::string& thread_name() {
  return current_thread_name;
}

} // namespace platf
