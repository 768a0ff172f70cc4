#pragma once
// A desktop that shows status items, for runs of the real app: a StatusNotifierWatcher on a
// session bus, answered from a thread of its own so the test need not pump a loop.

#include <memory>
#include <string>

namespace apptest {

class TrayHost {
public:
  // Owns the watcher's name on the bus at `bus_address`; ok() once it does.
  explicit TrayHost(const std::string& bus_address);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const;
  // Whether some item registered with the watcher.
  bool has_item() const;
  // The bus name of the connection that registered the item, empty before one did.
  std::string item_sender() const;

private:
  struct impl_t;
  std::unique_ptr<impl_t> m_impl;
};

} // namespace apptest
