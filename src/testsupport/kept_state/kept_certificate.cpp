#include "kept_certificate.h"

#include "kept_state.h"

#include <child_process.h>

#include <chrono>
#include <stdexcept>

namespace test {

bool kept_certificate(const std::string& common_name, const std::filesystem::path& key,
                      const std::filesystem::path& cert, const std::vector<std::string>& extra) {
  std::string name = common_name;
  for (const auto& e : extra) {
    name += '\n' + e;
  }
  std::vector<std::string> args{"req",  "-x509", "-newkey", "rsa:2048", "-nodes",
                                "-days", "3650", "-subj",   "/CN=" + common_name};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-keyout", key.string(), "-out", cert.string()});
  return take_kept_or_make(nth_kept_set("rsa-certificate", name), {{"key.pem", key}, {"cert.pem", cert}}, [&] {
    try {
      child_process_t openssl{"/usr/bin/openssl", args, {}, "/dev/null"};
      return openssl.wait(std::chrono::minutes{1}) == 0;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
}

} // namespace test
