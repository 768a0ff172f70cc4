#pragma once
// Byte-order loads and stores of the RTP and video headers: the wire library's one set.

#include <byte_order/byte_order.h>

namespace gs_video::wire {

using byte_order::load_be16;
using byte_order::load_be32;
using byte_order::load_le16;
using byte_order::load_le32;
using byte_order::load_le64;
using byte_order::store_be16;
using byte_order::store_le32;

} // namespace gs_video::wire
