#pragma once
// The byte-order loads and stores are the wire library's, shared with the players.

#include <byte_order/byte_order.h>
