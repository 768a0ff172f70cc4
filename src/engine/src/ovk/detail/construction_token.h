#pragma once

namespace ovk {
class Runtime;
namespace detail {

// Pass key: only the runtime can make one, so runtimes and device handles are made nowhere
// else.
class RuntimeConstructionToken {
  friend class ovk::Runtime;
  RuntimeConstructionToken() = default;
};

} // namespace detail
} // namespace ovk
