#include "net/httpcommon.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/crypto.h"
#include "core/file_handler.h"
#include "core/logging.h"
#include "core/utility.h"

namespace fs = std::filesystem;

namespace http {

std::string unique_id;
net::net_e origin_web_ui_allowed;

namespace {

constexpr std::string_view host_common_name = "Tallowfen Host";
constexpr int host_key_bits = 2048;

constexpr std::string_view salt_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!%&()=-";
constexpr std::size_t salt_length = 16;

// libcurl's process-wide set-up is not thread-safe; do it once before any handle exists.
void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Writes a file that holds a secret: owner-only from its creation, through a temporary that
// replaces the old file, so neither a crash nor a moment of wider rights can expose or cut
// it (the credentials file is by default also the paired-client state file). 0, or -1.
int write_owner_only(const std::string& path, std::string_view content) {
  auto failure = file_handler::write_file_atomic(path, content, S_IRUSR | S_IWUSR);
  if (!failure.empty()) {
    TF_LOG(error) << "Couldn't write [" << path << "]: " << failure;
    return -1;
  }
  return 0;
}

// The salted hash as the credentials file stores it: SHA-256 of password then salt, in
// upper-case hexadecimal from the last digest byte to the first.
std::string password_hash(const std::string& password, const std::string& salt) {
  return util::hex(crypto::hash(password + salt)).to_string();
}

// A random identifier in the 8-4-4-4-12 upper-case form of the engine's uuids.
std::optional<std::string> random_uuid() {
  auto bytes = crypto::rand(16);
  if (!bytes) {
    return std::nullopt;
  }
  (*bytes)[7] = static_cast<char>((*bytes)[7] & 0x2F);
  (*bytes)[9] = static_cast<char>((*bytes)[9] & 0x9F);
  std::array<std::uint8_t, 16> raw;
  std::memcpy(raw.data(), bytes->data(), raw.size());
  const auto hex = util::hex(raw, true).to_string();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool make_parent(const std::string& file) {
  const auto dir = fs::path{file}.parent_path();
  if (dir.empty()) {
    return true;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    TF_LOG(error) << "Couldn't create directory [" << dir << "] :" << ec.message();
    return false;
  }
  return true;
}

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

} // namespace

int init() {
  origin_web_ui_allowed = net::from_enum_string(config::nvhttp.origin_web_ui_allowed);

  if (config::brindlow.flags[config::flag::fresh_state]) {
    auto id = random_uuid();
    if (!id) {
      TF_LOG(error) << "Couldn't draw a random host identifier";
      return -1;
    }
    unique_id = std::move(*id);
    std::error_code ec;
    const auto temp = fs::temp_directory_path(ec);
    if (ec) {
      TF_LOG(error) << "Couldn't find the temporary folder: " << ec.message();
      return -1;
    }
    // A fresh-state run never touches the stored certificate and key.
    const auto dir = temp / "Brindlow";
    config::nvhttp.cert = (dir / ("cert-" + unique_id)).string();
    config::nvhttp.pkey = (dir / ("pkey-" + unique_id)).string();
  }

  std::error_code ec;
  if (!fs::exists(config::nvhttp.pkey, ec) || !fs::exists(config::nvhttp.cert, ec)) {
    // A half-written pair is replaced whole.
    if (create_creds(config::nvhttp.pkey, config::nvhttp.cert)) {
      return -1;
    }
  }

  if (user_creds_exist(config::brindlow.credentials_file)) {
    if (reload_user_creds(config::brindlow.credentials_file)) {
      return -1;
    }
  } else {
    TF_LOG(info) << "Open the Web UI to set your new username and password and getting started";
  }
  return 0;
}

int create_creds(const std::string& pkey, const std::string& cert) {
  auto creds = crypto::gen_creds(host_common_name, host_key_bits);
  if (creds.x509.empty() || creds.pkey.empty()) {
    TF_LOG(error) << "Couldn't generate the host certificate and key";
    return -1;
  }
  if (!make_parent(pkey) || !make_parent(cert)) {
    return -1;
  }

  if (write_owner_only(pkey, creds.pkey)) {
    TF_LOG(error) << "Couldn't open [" << pkey << "]";
    return -1;
  }
  if (!file_handler::write_file_atomic(cert, creds.x509, 0644).empty()) {
    TF_LOG(error) << "Couldn't open [" << cert << "]";
    return -1;
  }

  std::error_code ec;
  fs::permissions(pkey, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  if (ec) {
    TF_LOG(error) << "Couldn't change permissions of [" << pkey << "] :" << ec.message();
    return -1;
  }
  fs::permissions(cert,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  fs::perm_options::replace, ec);
  if (ec) {
    TF_LOG(error) << "Couldn't change permissions of [" << cert << "] :" << ec.message();
    return -1;
  }
  return 0;
}

bool user_creds_exist(const std::string& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    return false;
  }
  try {
    const auto tree = nlohmann::json::parse(file_handler::read_file(file));
    return tree.contains("username") && tree.contains("password") && tree.contains("salt");
  } catch (const std::exception& e) {
    TF_LOG(error) << "validating user credentials: " << e.what();
    return false;
  }
}

int reload_user_creds(const std::string& file) {
  try {
    const auto tree = nlohmann::json::parse(file_handler::read_file(file));
    config::brindlow.username = tree.at("username").get<std::string>();
    config::brindlow.password = tree.at("password").get<std::string>();
    config::brindlow.salt = tree.at("salt").get<std::string>();
  } catch (const std::exception& e) {
    TF_LOG(error) << "loading user credentials: " << e.what();
    return -1;
  }
  return 0;
}

int save_user_creds(const std::string& file, const std::string& username,
                    const std::string& password, bool) {
  // Ordered, so that the file's other members keep their place.
  nlohmann::ordered_json tree = nlohmann::ordered_json::object();
  std::error_code ec;
  if (fs::exists(file, ec)) {
    try {
      tree = nlohmann::ordered_json::parse(file_handler::read_file(file));
    } catch (const std::exception& e) {
      TF_LOG(error) << "Couldn't read user credentials: " << e.what();
      return -1;
    }
    if (!tree.is_object()) {
      TF_LOG(error) << "Couldn't read user credentials: the file does not hold a JSON object";
      return -1;
    }
  }

  auto salt = crypto::rand_alphabet(salt_length, salt_alphabet);
  if (!salt) {
    TF_LOG(error) << "Couldn't draw a random salt for the credentials";
    return -1;
  }
  tree["username"] = username;
  tree["salt"] = *salt;
  tree["password"] = password_hash(password, *salt);

  // Rewritten in place: by default this is also the paired-client state file.
  if (write_owner_only(file, tree.dump(4) + "\n")) {
    TF_LOG(error) << "error writing to the credentials file, perhaps try this again as an "
                     "administrator? Details: "
                  << std::strerror(errno);
    return -1;
  }
  TF_LOG(info) << "New credentials have been created";
  return 0;
}

bool download_file(const std::string& url, const std::string& file, long ssl_version,
                   std::chrono::seconds timeout) {
  curl_init_once();
  util::uniq_ptr<CURL, util::Destroy<curl_easy_cleanup>> curl{curl_easy_init()};
  if (!curl) {
    TF_LOG(error) << "Couldn't create CURL instance";
    return false;
  }

  const auto dir = file_handler::get_parent_directory(file);
  if (!dir.empty() && !file_handler::make_directory(dir)) {
    TF_LOG(error) << "Couldn't create directory [" << dir << "]";
    return false;
  }

  // The download goes to a scratch file beside the target, which it replaces only when
  // complete: a failed download never leaves an error page or a torn file behind, nor
  // destroys the file it was meant to replace.
  const auto suffix = crypto::rand(4);
  if (!suffix) {
    TF_LOG(error) << "Couldn't open [" << file << "]";
    return false;
  }
  std::array<std::uint8_t, 4> suffix_bytes;
  std::memcpy(suffix_bytes.data(), suffix->data(), suffix_bytes.size());
  const auto part = file + ".part-" + util::hex(suffix_bytes).to_string();
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::FILE* out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!out) {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(part.c_str());
    }
    TF_LOG(error) << "Couldn't open [" << file << "]";
    return false;
  }
  auto drop_part = util::fail_guard([&] {
    if (out) {
      std::fclose(out);
    }
    ::unlink(part.c_str());
  });

  curl_easy_setopt(curl.get(), CURLOPT_SSLVERSION, ssl_version);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &write_to_file);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, out);
  // A status of 400 or above is a failed download, not a file.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds{timeout}.count()));
  // Time-outs without signals: this runs on server threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);

  const CURLcode result = curl_easy_perform(curl.get());
  const bool flushed = std::fclose(out) == 0;
  out = nullptr;
  if (result != CURLE_OK) {
    TF_LOG(error) << "Couldn't download [" << url << ", code:" << static_cast<int>(result) << "]";
    return false;
  }
  if (!flushed || std::rename(part.c_str(), file.c_str()) != 0) {
    TF_LOG(error) << "Couldn't open [" << file << "]";
    return false;
  }
  drop_part.disable();
  return true;
}

std::string url_escape(const std::string& text) {
  curl_init_once();
  util::uniq_ptr<char, util::Destroy<curl_free>> escaped{
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()))};
  return escaped ? std::string{escaped.get()} : std::string{};
}

std::string url_get_host(const std::string& url) {
  curl_init_once();
  util::uniq_ptr<CURLU, util::Destroy<curl_url_cleanup>> parsed{curl_url()};
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return {};
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) {
    return {};
  }
  util::uniq_ptr<char, util::Destroy<curl_free>> owned{host};
  return std::string{host};
}

bool is_secret_field(std::string_view name) {
  static constexpr std::array<std::string_view, 18> secret_names{"rikey",
                                                                 "rikeyid",
                                                                 "salt",
                                                                 "clientchallenge",
                                                                 "serverchallengeresp",
                                                                 "clientpairingsecret",
                                                                 "clientcert",
                                                                 "phrase",
                                                                 "pin",
                                                                 "authorization",
                                                                 "proxy-authorization",
                                                                 "cookie",
                                                                 "set-cookie",
                                                                 "password",
                                                                 "code",
                                                                 "t",
                                                                 "ticket",
                                                                 "token"};
  std::string lower{name};
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(secret_names.begin(), secret_names.end(), lower) != secret_names.end()) {
    return true;
  }
  const std::string_view view{lower};
  return view.ends_with("token") || view.ends_with("secret") || view.ends_with("password");
}

} // namespace http
