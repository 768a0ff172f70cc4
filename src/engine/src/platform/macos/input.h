#pragma once
// The platform input layer of this host: the platform input interface (records and
// operations in platform/input_interface.h) forwarded to the installed input back end,
// with the gamepad kinds the configuration accepts when the back end names none.

#include "platform/input_interface.h"

