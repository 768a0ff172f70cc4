#pragma once
// The address of a host as a user types it: an IPv4 address, a host name or an IPv6 address in
// square brackets, each with or without ":port", or a bare IPv6 address.

#include "nvaddress.h"

#include <QString>

// The address to ask, with the GameStream HTTP port when the text names none; null when the
// text is no address.
NvAddress parseTypedHostAddress(const QString& text);
