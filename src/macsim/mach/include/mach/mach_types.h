#pragma once
// Linux stand-in for the basic Mach kernel types shared by the stand-ins that take them.

#include <cstdint>

using kern_return_t = int;
using natural_t = unsigned int;
using integer_t = int;
using mach_port_t = std::uint32_t;
using host_t = mach_port_t;
using vm_map_t = mach_port_t;
using vm_address_t = std::uintptr_t;
using vm_size_t = std::uintptr_t;
using mach_msg_type_number_t = natural_t;

inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;
