#include "certs.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>

#include "child_process.h"
#include "kept_certificate.h"

namespace test {

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    out.append(buffer, n);
  }
  ::pclose(pipe);
  return out;
}

std::string cert_files_t::cert_pem() const {
  return read_text(cert);
}

std::string cert_files_t::key_pem() const {
  return read_text(key);
}

std::vector<std::uint8_t> cert_files_t::der() const {
  const auto text = run_command("openssl x509 -in '" + cert.string() + "' -outform DER");
  return {text.begin(), text.end()};
}

gs_http::ClientIdentity cert_files_t::identity(const std::string& unique_id) const {
  return {cert_pem(), key_pem(), unique_id};
}

cert_files_t make_certificate(const std::filesystem::path& dir, const std::string& name,
                              bool rsa) {
  cert_files_t files{dir / (name + ".pem"), dir / (name + ".key")};
  if (rsa) {
    if (!kept_certificate(name, files.key, files.cert)) {
      throw std::runtime_error{"openssl could not make a certificate"};
    }
    return files;
  }
  const auto command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                       name + " -keyout '" + files.key.string() + "' -out '" +
                       files.cert.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error{"openssl could not make a certificate"};
  }
  return files;
}

std::string pem_of(const std::vector<std::uint8_t>& der, const std::string& label) {
  std::string b64(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), der.data(),
                                static_cast<int>(der.size()));
  b64.resize(static_cast<std::size_t>(n));
  std::string out = "-----BEGIN " + label + "-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64) + "\n";
  }
  return out + "-----END " + label + "-----\n";
}

} // namespace test
