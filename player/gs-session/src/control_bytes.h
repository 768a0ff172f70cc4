#pragma once
// The little-endian fields of the control stream's envelope and messages: the wire library's
// one set.

#include <byte_order/byte_order.h>

namespace gs_session::control {

using byte_order::load_le16;
using byte_order::load_le32;
using byte_order::store_le16;
using byte_order::store_le32;

} // namespace gs_session::control
