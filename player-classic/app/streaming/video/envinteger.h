#pragma once

// A whole-number environment value (decimal, hex or octal); false when unset, empty or not a
// number, so a typo in a tuning variable leaves the default in place.
bool envInteger(const char* name, int& value);
