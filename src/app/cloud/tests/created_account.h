#pragma once
// Creating this device's account on the fake cloud, as the tests over HTTP begin.

#include "cloud/cloud.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace cloud_test {

// Creates the account of `cloud`'s device under "Fen"; its id, or empty when refused.
inline std::string create_account(cloud::Cloud& cloud) {
  cloud::Cloud::SignInMode create;
  create.kind = cloud::Cloud::SignInMode::Kind::create;
  create.name = "Fen";
  const auto created = cloud.sign_in_direct(create);
  EXPECT_TRUE(std::holds_alternative<cloud::SessionResponse>(created));
  return std::holds_alternative<cloud::SessionResponse>(created)
             ? std::get<cloud::SessionResponse>(created).account.id
             : std::string{};
}

} // namespace cloud_test
