#pragma once
// The settings identity (certificate and key) the player stores on its first start in a
// settings store, made once per build tree and kept (kept_state.h): a store that holds it is
// what a user who ran the player before has. Cases that check the first start itself start
// from a store without one.

#include <string>
#include <vector>

namespace tp_test {

// For one run on an INI settings store: before it, gives the store a kept identity when it
// holds none (the n-th store of this process the n-th kept one, so the stores of one case
// still differ); after it, keeps the identity the run made, when none was given.
class KeptIdentity {
public:
  explicit KeptIdentity(std::string storePath);
  ~KeptIdentity();
  KeptIdentity(const KeptIdentity&) = delete;
  KeptIdentity& operator=(const KeptIdentity&) = delete;

private:
  std::string m_Store;
  std::string m_Set;
  bool m_Found = false;
};

} // namespace tp_test
