#include "device_link/words.h"

#include "link_proto/cloud.h"

#include <openssl/sha.h>

namespace device_link {
namespace {

// The hashed bytes start with the cloud's signing context and the link-words label, each
// closed by a zero byte; the build takes both from the web interface's label file.
constexpr std::string_view signing_context = TF_CLOUD_CONTEXT;
constexpr std::string_view link_words_label = TF_LINK_WORDS_LABEL;
// The cloud checks a 30-byte prefix: an 18-character context and a 10-character label.
static_assert(signing_context.size() == 18 && link_words_label.size() == 10);

} // namespace

std::array<std::string, 2> link_words(std::string_view code, std::string_view public_key,
                                      std::string_view request_id) {
  std::string data;
  for (const auto part : {signing_context, link_words_label, code, public_key}) {
    data.append(part);
    data.push_back('\0');
  }
  data.append(request_id);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  // The first 22 bits of the digest, 11 for each word.
  const unsigned first = (unsigned{digest[0]} << 3) | (unsigned{digest[1]} >> 5);
  const unsigned second = ((unsigned{digest[1]} & 0x1F) << 6) | (unsigned{digest[2]} >> 2);
  return {std::string{link_proto::cloud::WORDS[first]}, std::string{link_proto::cloud::WORDS[second]}};
}

} // namespace device_link
