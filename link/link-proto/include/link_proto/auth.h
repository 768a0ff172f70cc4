#pragma once
// The host key: one Ed25519 key pair per computer, kept as its seed in one line of a file, and
// the byte strings (transcripts) it signs for the link server and for the cloud.

#include "link_proto/messages.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace link_proto::auth {
// The key file's own failures; the system's keep std::system_category.
enum class key_errc_e { invalid_data = 1, random_source = 2, crypto = 3 };
} // namespace link_proto::auth

template <> struct std::is_error_code_enum<link_proto::auth::key_errc_e> : std::true_type {};

namespace link_proto::auth {

inline constexpr std::string_view HOST_KEY_TAG = "tallowfen-link-host-key-v1";
inline constexpr std::string_view ENROLLMENT_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t ENROLLMENT_CODE_LENGTH = 10;

// The labels the link server and the cloud check signatures with. They are kept once, for
// every side, in the web interface's key file and read from there at build time.
extern const std::string_view LINK_SIGNING_CONTEXT;  // 17 bytes
extern const std::string_view AUTH_LABEL;            // 4
extern const std::string_view ENROLL_LABEL;          // 6
extern const std::string_view CLOUD_SIGNING_CONTEXT; // 18
extern const std::string_view DEVICE_COMPUTER_LABEL; // 15

using public_key_t = std::array<std::uint8_t, 32>;
using signature_t = std::array<std::uint8_t, 64>;
using nonce_t = std::array<std::uint8_t, 32>;

const std::error_category& key_category();
std::error_code make_error_code(key_errc_e code);

struct key_error_t {
  std::error_code code;
  std::string message;
  // A missing file, which `enroll` answers with a new key and every other command with
  // "enroll first"; any other failure is just that.
  bool not_found() const { return code == std::errc::no_such_file_or_directory; }
  bool invalid_data() const { return code == make_error_code(key_errc_e::invalid_data); }
};

// The loaded key pair. Only reading or creating the key file makes one; it never changes
// afterwards, so copies share it across threads without a lock. The secret half stays inside:
// nothing here hands it out or prints it.
class host_key_t {
public:
  const public_key_t& public_key() const { return m_public_key; }
  // Ed25519 over `bytes`; none only when the crypto library fails, which a valid key does not.
  std::optional<signature_t> sign(std::span<const std::uint8_t> bytes) const;

private:
  struct secret_t;
  friend struct key_maker_t;
  host_key_t(std::shared_ptr<const secret_t> secret, const public_key_t& public_key);

  std::shared_ptr<const secret_t> m_secret;
  public_key_t m_public_key{};
};

struct key_result_t {
  std::variant<host_key_t, key_error_t> value;
  bool ok() const { return value.index() == 0; }
  const host_key_t& key() const { return std::get<0>(value); }
  const key_error_t& error() const { return std::get<1>(value); }
};

// The key in the file at `path`. A missing file gives not_found(); content that is not UTF-8,
// or not a host key line, invalid_data().
key_result_t read_host_key(const std::filesystem::path& path);

// The same, creating the file (and its folders) with a new key when it is missing. Two
// processes creating one path at once end with the same key.
key_result_t load_or_create_host_key(const std::filesystem::path& path);

// The first 8 bytes of SHA-256 over the public key, in lower-case hexadecimal (16 digits).
std::string key_fingerprint(const public_key_t& public_key);

// base64url without padding: 43 characters for a public key, 86 for a signature.
std::string public_key_text(const public_key_t& public_key);
std::string signature_text(const signature_t& signature);

// The 10 symbols of ENROLLMENT_ALPHABET the text spells, as people type it (lower case,
// dashes, blanks, tabs; O for 0, I and L for 1), or none when it is no enrollment code.
std::optional<std::string> normalize_enrollment_code(std::string_view text);

// The authority of a parsed URL: its host as the URL parser writes it (an IPv6 address in
// brackets) and ":<port>" when the URL carries a port (the parser drops a scheme's default).
std::string url_authority(std::string_view host, std::optional<std::uint16_t> port);

// The form of an authority that enters a transcript: trimmed, without trailing full stops,
// ASCII lower case, without ":443" or ":80". It may be empty.
std::string normalize_authority(std::string_view authority);

// The 32 bytes of the server's challenge nonce text (base64url without padding), or none.
std::optional<nonce_t> decode_challenge_nonce(std::string_view text);

// The bytes a hello signs. For enroll the code must be an enrollment code (it enters in its
// normal form); none otherwise. The authority is normalised here; callers pass it as they have it.
std::optional<std::vector<std::uint8_t>> link_transcript(hello_kind_e kind, const nonce_t& nonce,
                                                         std::string_view authority,
                                                         std::string_view code = {});

struct hello_result_t {
  std::variant<client_hello_t, std::string> value; // the hello, or why there is none
  bool ok() const { return value.index() == 0; }
  const client_hello_t& hello() const { return std::get<0>(value); }
  const std::string& error() const { return std::get<1>(value); }
};

// One tunnel attempt's hello: enroll with the code when one is given, else auth. The code goes
// in as given while the signature covers its normal form; the client text and the version are
// not signed.
hello_result_t signed_hello(const host_key_t& key, const nonce_t& nonce, std::string_view authority,
                            std::optional<std::string_view> code, std::string_view client,
                            std::uint32_t version);

} // namespace link_proto::auth

namespace link_proto::cloud {

// The bytes `attest-device` signs: proof to the cloud that the device with `device_key` (its
// key text as given) runs on this computer. The authority is normalised here.
std::vector<std::uint8_t> device_computer_transcript(const auth::nonce_t& nonce,
                                                     std::string_view computer,
                                                     std::string_view device_key,
                                                     std::string_view authority);

} // namespace link_proto::cloud
