#include "kp_app/identity.h"

#include "atomic_file/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kp_app/text.h"

namespace kestrove_player::identity {

namespace fs = std::filesystem;

namespace {

constexpr long validity_seconds = 630'720'000; // twenty 365-day years
// The common name hosts see for this client.
constexpr const char* common_name = "Tallowfen GameStream Client";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

std::string openssl_error() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// The single PEM block of text: its label and DER, when nothing but white space surrounds it.
struct PemBlock {
  std::string label;
  std::string der;
};

std::optional<PemBlock> single_pem_block(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  PemBlock block{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))};
  const bool encrypted = header && header[0] != '\0';
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_cleanse(data, static_cast<std::size_t>(len));
  OPENSSL_free(data);
  if (encrypted) return std::nullopt;
  char rest[256];
  for (int n; (n = BIO_read(bio.get(), rest, sizeof rest)) > 0;)
    if (!text::trim(std::string_view(rest, static_cast<std::size_t>(n))).empty()) return std::nullopt;
  return block;
}

bool der_certificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  return cert && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

std::string system_error(int err) { return std::strerror(err); }

} // namespace

std::variant<std::string, Absent, Error> read_optional(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Absent{};
    return Error{"Unable to read " + path.string() + ": " + system_error(errno)};
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Error{"Unable to read " + path.string() + ": " + system_error(err)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<Error> write_atomic(const fs::path& path, std::string_view bytes, bool private_file) {
  // Made exclusively under a fresh name, so a private key is never readable by others, not
  // even briefly, and a link planted at either name is never followed.
  if (const auto error = atomic_file::replace(path, bytes, private_file ? 0600 : 0644))
    return Error{"Unable to write " + path.string() + ": " + error.message()};
  return std::nullopt;
}

bool readable_certificate(std::string_view text) {
  const auto block = single_pem_block(text);
  return block && block->label == "CERTIFICATE" && der_certificate(block->der);
}

bool readable_key(std::string_view text) {
  auto block = single_pem_block(text);
  if (!block) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(block->der.data());
  const long len = static_cast<long>(block->der.size());
  PkeyPtr key;
  if (block->label == "PRIVATE KEY") {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
    if (info) {
      key.reset(EVP_PKCS82PKEY(info));
      PKCS8_PRIV_KEY_INFO_free(info);
    }
  } else if (block->label == "RSA PRIVATE KEY") {
    key.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len));
  }
  OPENSSL_cleanse(block->der.data(), block->der.size());
  ERR_clear_error();
  return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA;
}

bool strict_pem_certificate(std::string_view text) {
  constexpr std::string_view begin = "-----BEGIN ";
  const std::size_t b = text.find(begin);
  if (b == std::string_view::npos || (b > 0 && text[b - 1] != '\n')) return false;
  std::string_view rest = text.substr(b);
  constexpr std::string_view head = "-----BEGIN CERTIFICATE-----";
  if (!rest.starts_with(head)) return false;
  rest.remove_prefix(head.size());
  const auto next_line = [&](std::string_view& line) {
    if (!(rest.starts_with("\r\n") || rest.starts_with('\n'))) return false;
    rest.remove_prefix(rest.starts_with("\r\n") ? 2 : 1);
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      line = rest;
      rest = {};
    } else {
      line = rest.substr(0, end);
      rest = rest.substr(end);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    return true;
  };
  std::string base64;
  bool short_seen = false;
  for (;;) {
    std::string_view line;
    if (!next_line(line)) return false;
    if (line == "-----END CERTIFICATE-----") break;
    // Lines of 64 characters, the last one may be shorter; nothing follows a short line.
    if (short_seen || line.empty() || line.size() > 64) return false;
    for (char c : line)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='))
        return false;
    short_seen = line.size() < 64;
    base64 += line;
  }
  if (base64.empty() || base64.size() % 4 != 0) return false;
  std::string der(base64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  if (n < 0) return false;
  std::size_t pad = 0;
  if (base64.ends_with("==")) pad = 2;
  else if (base64.ends_with('=')) pad = 1;
  der.resize(static_cast<std::size_t>(n) - pad);
  return der_certificate(der);
}

Result<std::pair<std::string, std::string>> generate_credentials() {
  PkeyPtr key(EVP_RSA_gen(2048));
  if (!key) return Error{"RSA key generation failed: " + openssl_error()};
  BioPtr key_bio(BIO_new(BIO_s_secmem()));
  if (!key_bio || PEM_write_bio_PKCS8PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0,
                                                 nullptr, nullptr) != 1)
    return Error{"Key encoding failed: " + openssl_error()};
  std::string key_pem = bio_text(key_bio.get());

  X509Ptr cert(X509_new());
  if (!cert) return Error{"Certificate encoding: " + openssl_error()};
  if (X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1)
    return Error{"Public key encoding failed: " + openssl_error()};
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1)
    return Error{"Name: " + openssl_error()};
  const std::time_t now = std::time(nullptr);
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + validity_seconds))
    return Error{"Validity: " + openssl_error()};
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return Error{"Certificate signing: " + openssl_error()};
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1)
    return Error{"Certificate encoding: " + openssl_error()};
  return std::pair{bio_text(cert_bio.get()), std::move(key_pem)};
}

std::string generate_unique_id() {
  std::uint64_t v = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) {
    // The system's source directly when the library's generator refuses.
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f) {
      if (std::fread(&v, sizeof v, 1, f) != 1) v = 0;
      std::fclose(f);
    }
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

Result<Identity> use_directory(const fs::path& dir_in) {
  std::error_code ec;
  fs::path dir = fs::absolute(dir_in, ec);
  if (ec) dir = dir_in;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    return Error{"Unable to create identity directory " + dir.string()};
  const fs::path cert_path = dir / "client.pem", key_path = dir / "client.key",
                 id_path = dir / "uniqueid.txt";
  auto cert = read_optional(cert_path);
  if (auto* e = std::get_if<Error>(&cert)) return *e;
  auto key = read_optional(key_path);
  if (auto* e = std::get_if<Error>(&key)) return *e;
  auto id = read_optional(id_path);
  if (auto* e = std::get_if<Error>(&id)) return *e;

  Identity out;
  out.cert_path = cert_path;
  const bool has_cert = std::holds_alternative<std::string>(cert);
  const bool has_key = std::holds_alternative<std::string>(key);
  if (has_cert != has_key)
    return Error{"Identity in " + dir.string() +
                 " is incomplete (need both client.pem and client.key)"};
  if (has_cert) {
    out.cert_pem = std::get<std::string>(std::move(cert));
    out.key_pem = std::get<std::string>(std::move(key));
    if (!text::valid_utf8(out.cert_pem) || !text::valid_utf8(out.key_pem) ||
        !readable_certificate(out.cert_pem) || !readable_key(out.key_pem))
      return Error{"Identity in " + dir.string() +
                   " is unreadable (client.pem must be a PEM X.509 certificate, client.key a PEM "
                   "private key)"};
  } else {
    auto made = generate_credentials();
    if (auto* e = std::get_if<Error>(&made)) return *e;
    auto& [cert_pem, key_pem] = std::get<std::pair<std::string, std::string>>(made);
    if (auto e = write_atomic(key_path, key_pem, true)) return *e;
    if (auto e = write_atomic(cert_path, cert_pem, false)) {
      // A key without its certificate would leave the folder "incomplete" for good.
      ::unlink(key_path.c_str());
      return *e;
    }
    out.cert_pem = std::move(cert_pem);
    out.key_pem = std::move(key_pem);
    out.created = true;
  }
  const std::string id_text =
      std::holds_alternative<std::string>(id) ? std::get<std::string>(id) : std::string();
  out.unique_id = std::string(text::trim(text::utf8_lossy(id_text)));
  if (out.unique_id.empty()) {
    out.unique_id = generate_unique_id();
    if (auto e = write_atomic(id_path, out.unique_id + "\n", false)) return *e;
  }
  return out;
}

void emit_identity(status::StatusSink& sink, const Identity& identity, bool created) {
  status::emit(sink, "identity",
               {{"cert", text::utf8_lossy(identity.cert_path.string())},
                {"created", created},
                {"uniqueid", identity.unique_id}});
}

} // namespace kestrove_player::identity
