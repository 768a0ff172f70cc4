// Building the launch session from a /launch or /resume request.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "budget/stream_budget.h"
#include "core/byte_order.h"
#include "core/crypto.h"
#include "core/logging.h"
#include "core/utility.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "gamestream/nvhttp_launch.h"
#include "guest/tallowfen_caps.h"
#include "stream/rtsp.h"

namespace nvhttp {

std::atomic<std::uint32_t> session_id_counter{0};

namespace {

template <class U> U lenient_unsigned(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  // Unsigned arithmetic wraps where the signed form would overflow.
  U sum = 0;
  U scale = 1;
  for (std::size_t i = text.size(); i-- > 1;) {
    sum += static_cast<U>(static_cast<U>(static_cast<unsigned char>(text[i]) - U{'0'}) * scale);
    scale = static_cast<U>(scale * 10);
  }
  if (text[0] == '-') {
    return static_cast<U>(U{0} - sum);
  }
  return static_cast<U>(sum + static_cast<U>(static_cast<unsigned char>(text[0]) - U{'0'}) * scale);
}

std::string arg_or(const http_server::fields_t& arguments, std::string_view name,
                   std::string_view fallback) {
  auto value = http_server::find_arg(arguments, name);
  return value ? std::move(*value) : std::string{fallback};
}

// The C atoi rule, kept within int instead of overflowing.
int atoi_piece(const std::string& piece) {
  errno = 0;
  const long value = std::strtol(piece.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

std::string upper_hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

} // namespace

std::int32_t lenient_int32(std::string_view text) {
  return static_cast<std::int32_t>(lenient_unsigned<std::uint32_t>(text));
}

std::int64_t lenient_int64(std::string_view text) {
  return static_cast<std::int64_t>(lenient_unsigned<std::uint64_t>(text));
}

bool is_valid_rikey(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

int resolve_join_target(std::uint32_t permissions, bool app_running, bool hosting) {
  if (app_running) {
    return 0;
  }
  if (permissions & client_perm::launch) {
    return 2;
  }
  if ((permissions & client_perm::join) && hosting) {
    return 1;
  }
  return 3;
}

std::shared_ptr<rtsp_stream::launch_session_t>
make_launch_session(bool host_audio, const http_server::fields_t& arguments,
                    const stream_authorization_t& auth) {
  // Both values let a peer into the stream: never start one with guessable ones.
  auto random = crypto::rand(12);
  if (!random) {
    TF_LOG(error) << "Couldn't draw random bytes for a launch session";
    return nullptr;
  }

  auto session = std::make_shared<rtsp_stream::launch_session_t>();
  session->id = ++session_id_counter;

  const auto key = util::from_hex_vec(arg_or(arguments, "rikey", ""), true);
  session->stream_key.assign(key.begin(), key.end());
  session->host_audio = host_audio;

  const auto mode = arg_or(arguments, "mode", "0x0x0");
  int* const targets[] = {&session->width, &session->height, &session->fps};
  std::size_t start = 0;
  for (int* target : targets) {
    if (start > mode.size()) {
      break;
    }
    const auto end = std::min(mode.find('x', start), mode.size());
    *target = atoi_piece(mode.substr(start, end - start));
    start = end + 1;
  }

  session->unique_id = arg_or(arguments, "uniqueid", "unknown");
  session->appid = lenient_int32(arg_or(arguments, "appid", "unknown"));
  session->sops = lenient_int64(arg_or(arguments, "sops", "0")) != 0;
  session->surround_info = lenient_int32(arg_or(arguments, "surroundAudioInfo", "196610"));
  session->surround_params = arg_or(arguments, "surroundParams", "");
  session->continuous_audio = lenient_int64(arg_or(arguments, "continuousAudio", "0")) != 0;
  session->gcmap = lenient_int32(arg_or(arguments, "gcmap", "0"));
  session->hdr_mode = lenient_int64(arg_or(arguments, "hdrMode", "0")) != 0;

  const auto view = arg_or(arguments, "tfview", "");
  if (view == "fill" || view == "fit") {
    session->view_mode = view;
  }
  const auto caps = tallowfen::negotiate(tallowfen::parse_caps(arg_or(arguments, "tfcaps", "")));
  session->client_caps = caps.client;
  session->host_caps = caps.host;
  session->agreed_caps = caps.agreed;
  if (auto goal = stream_budget::parse_goal(arg_or(arguments, "tfgoal", ""))) {
    session->stream_goal = stream_budget::to_wire(*goal);
  }

  if (lenient_int64(arg_or(arguments, "corever", "0")) > 0) {
    session->rtsp_cipher.emplace(session->stream_key, false);
    session->rtsp_iv_counter = 0;
  }
  session->url_scheme = session->rtsp_cipher ? "rtspenc://" : "rtsp://";

  session->client_cert = auth.cert;
  session->client_name = auth.name;
  session->permissions = auth.permissions;

  session->ping_payload = upper_hex(random->substr(0, 8));
  std::memcpy(&session->connect_data, random->data() + 8, sizeof(session->connect_data));

  const auto iv_id = static_cast<std::uint32_t>(lenient_int32(arg_or(arguments, "rikeyid", "")));
  session->stream_iv.assign(16, 0);
  byte_order::store_be32(session->stream_iv.data(), iv_id);
  return session;
}

} // namespace nvhttp
