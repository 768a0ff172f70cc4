#include "key_commands.h"

#include "failure.h"

#include "link_proto/auth.h"
#include "link_proto/exit_status.h"

#include <ostream>
#include <system_error>

namespace link_client {
namespace {

namespace auth = link_proto::auth;

// Standard output carries the one result line; a line that cannot be written is no result.
void write_result(std::ostream& out, const std::string& line) {
  out << line << '\n' << std::flush;
  if (!out) {
    internal_failure("writing the result line", "standard output cannot be written");
  }
}

} // namespace

std::uint8_t pubkey_body(const pubkey_t& command, std::ostream& out, std::ostream& err) {
  const auth::key_result_t key = auth::read_host_key(command.key_file);
  if (!key.ok()) {
    // The system's text alone ("No such file or directory") does not say which file; a person
    // at a terminal needs the path to mend it.
    const auth::key_error_t& error = key.error();
    if (error.code.category() == std::system_category()) {
      err << "Cannot read the host key file " << command.key_file.string() << ": ";
    }
    err << error.message << '\n' << std::flush;
    return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  const auto& public_key = key.key().public_key();
  write_result(out, auth::public_key_text(public_key) + " " + auth::key_fingerprint(public_key));
  return link_proto::exit_code(link_proto::exit_status_e::ok);
}

std::uint8_t attest_device_body(const attest_device_t& command, std::ostream& out, std::ostream& err) {
  // The key before the nonce, so a machine without a key says so whatever it was handed.
  const auth::key_result_t key = auth::read_host_key(command.key_file);
  if (!key.ok()) {
    err << key.error().message << '\n' << std::flush;
    return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  const std::optional<auth::nonce_t> nonce = auth::decode_challenge_nonce(command.nonce);
  if (!nonce) {
    err << "--nonce is not a challenge nonce\n" << std::flush;
    return link_proto::exit_code(link_proto::exit_status_e::configuration);
  }
  const std::vector<std::uint8_t> transcript = link_proto::cloud::device_computer_transcript(
      *nonce, command.computer, command.device_key, command.authority);
  const std::optional<auth::signature_t> signature = key.key().sign(transcript);
  if (!signature) {
    internal_failure("attest-device: signing", "the host key did not sign the transcript");
  }
  // base64url needs no escaping in a JSON string.
  write_result(out, "{\"signature\":\"" + auth::signature_text(*signature) + "\"}");
  return link_proto::exit_code(link_proto::exit_status_e::ok);
}

} // namespace link_client
