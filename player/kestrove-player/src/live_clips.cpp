#include "live_clips.h"

#include <optional>
#include <string_view>

namespace kestrove_player::live {

namespace {
// A clip may be long; its download gets two minutes.
constexpr std::uint32_t clip_timeout_ms = 120'000;
} // namespace

session_tools::ClipReply ClipHttps::call(const std::string& method, const std::string& path, const std::string& body) {
  const std::optional<std::string_view> json = body.empty() ? std::nullopt : std::optional<std::string_view>(body);
  auto reply = http_->tallowfen(method, path, json, clip_timeout_ms);
  if (!reply) return {false, 0, reply.error().text()};
  return {true, reply->status, std::string(reply->body.begin(), reply->body.end())};
}

session_tools::ClipReply ClipHttps::fetch(const std::string& path, const session_tools::ClipSink& sink) {
  auto status = http_->tallowfen_get(path, clip_timeout_ms, [&](std::uint16_t reply_status, std::span<const std::uint8_t> piece) {
    return reply_status != 200 || sink(piece); // another answer's body says nothing the status does not
  });
  if (!status) return {false, 0, status.error().text()};
  return {true, *status, {}};
}

} // namespace kestrove_player::live
