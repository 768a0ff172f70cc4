#pragma once
// The identity (certificate and key) the player makes on its first start, in its settings
// store or in an identity folder, made once per build tree and kept (kept_state.h): a store or
// folder that holds one is what a user who ran the player before has. Cases that check the
// first start itself start from an empty one.

#include "kept_place.h"

#include <optional>
#include <string>
#include <vector>

namespace tp_test {

// For one use of an INI settings store or an identity folder: first gives it a kept identity
// when it holds none (the n-th of this process the n-th kept one, so the identities of one case
// still differ); at its end keeps the identity made there, when none was given.
class KeptIdentity {
public:
  enum class Place {
    Store, // the settings store's file: its certificate and key settings
    Folder // the folder of IdentityManager::useDirectory: client.pem and client.key
  };
  KeptIdentity(Place place, std::string path);
  ~KeptIdentity();
  KeptIdentity(const KeptIdentity&) = delete;
  KeptIdentity& operator=(const KeptIdentity&) = delete;

private:
  // The store's identity settings, empty unless both are there.
  std::vector<std::string> found() const;

  std::string m_Store;
  std::string m_Set;
  bool m_Found = false;
  std::optional<test::kept_place_t> m_Folder;
};

} // namespace tp_test
