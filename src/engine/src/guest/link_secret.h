#pragma once
// The running link client's secret: the supervision in links/ hands a new one to each child it
// starts, and the child sends it with every request it forwards, so that the viewer server can
// tell those requests, and the client addresses they name, from other local processes'.

#include <string>
#include <string_view>

namespace link_client {

// The variable that hands the secret to the link client at its start.
inline constexpr const char* secret_variable = "TALLOWFEN_LINK_SECRET";
// The header it sends the secret in.
inline constexpr std::string_view link_secret_header = "X-Tallowfen-Link-Secret";

// The running child's secret; "" while none runs. Safe from any thread.
std::string secret();
// What the supervision publishes at a child's start, and "" at its end.
void publish_secret(std::string secret);

} // namespace link_client
