#pragma once
// Reading kernel state by name. macOS code calls sysctlbyname(name, ...); here the call is
// macsim_sysctlbyname with the same arguments and results.

#include <cstddef>

// Reads the value of a name. With oldp null, *oldlenp receives the value's size (texts count
// their closing NUL). Otherwise the value is copied to oldp and *oldlenp becomes its size; a
// buffer shorter than the value receives what fits, *oldlenp says how much, and the call
// fails with ENOMEM. 0 on success, -1 with errno set: ENOENT for a name this computer has no
// value for, EINVAL for a null name or size, EPERM for any attempt to write (newp), since
// every name here is read-only.
//
// Answered: "hw.model", "machdep.cpu.brand_string", "kern.osversion" (texts).
// "vm.user_wire_limit" is absent (ENOENT): here the locked-memory rlimit is the real limit.
int macsim_sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                        std::size_t newlen);
