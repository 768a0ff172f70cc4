#pragma once
// The heads of the messages this device signs for the cloud: the cloud protocol's label, a
// zero byte, the purpose word and a zero byte (27 bytes). The words come at build time from
// the one file that the page, this app and the cloud share.

#include <string>
#include <string_view>

namespace cloud {

inline const std::string& sign_in_context() {
  static_assert(sizeof(TF_CLOUD_CONTEXT) - 1 + sizeof(TF_CLOUD_SESSION_PURPOSE) - 1 == 25);
  static const std::string context = std::string{TF_CLOUD_CONTEXT} + '\0' + TF_CLOUD_SESSION_PURPOSE + '\0';
  return context;
}

inline const std::string& confirm_context() {
  static_assert(sizeof(TF_CLOUD_CONTEXT) - 1 + sizeof(TF_CLOUD_CONFIRM_PURPOSE) - 1 == 25);
  static const std::string context = std::string{TF_CLOUD_CONTEXT} + '\0' + TF_CLOUD_CONFIRM_PURPOSE + '\0';
  return context;
}

} // namespace cloud
