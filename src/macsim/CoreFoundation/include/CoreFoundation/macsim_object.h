#pragma once
// The reference-counted base object behind every CoreFoundation-style handle of the
// stand-ins. Other stand-in frameworks derive their own object types from it (a display
// mode, for example) so that CFRetain and CFRelease work on them too.

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>

namespace macsim::cf {

class object_t {
public:
  explicit object_t(CFTypeID type_id) : m_type_id{type_id} {}
  virtual ~object_t() = default;
  object_t(const object_t&) = delete;
  object_t& operator=(const object_t&) = delete;

  CFTypeID typeId() const { return m_type_id; }
  void retain() const { m_references.fetch_add(1, std::memory_order_relaxed); }
  // Returns true when this was the last reference.
  bool release() const { return m_references.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // An acquire load: a holder that reads 1 may use what the released holders wrote or read.
  CFIndex references() const { return m_references.load(std::memory_order_acquire); }

  // Constant objects ignore retain and release.
  bool immortal = false;

private:
  CFTypeID m_type_id;
  mutable std::atomic<CFIndex> m_references{1};
};

// A new type id for a stand-in's own object kind.
CFTypeID registerTypeId();

// Every handle points at an object_t at offset 0 (single inheritance, base first).
inline const object_t* fromRef(CFTypeRef ref) {
  return static_cast<const object_t*>(ref);
}

} // namespace macsim::cf
