#pragma once
// Linux stand-in for the Mach host calls that read the processors' load: the tick counts of
// every processor, as the kernel keeps them since boot. The processors this process may run
// on stand for the machine's (a process pinned to some cores sees a machine of those), in
// the order of their numbers.

#include <mach/mach_types.h>

using processor_flavor_t = int;
using processor_info_array_t = integer_t*;

inline constexpr processor_flavor_t PROCESSOR_CPU_LOAD_INFO = 2;

inline constexpr int CPU_STATE_USER = 0;
inline constexpr int CPU_STATE_SYSTEM = 1;
inline constexpr int CPU_STATE_IDLE = 2;
inline constexpr int CPU_STATE_NICE = 3;
inline constexpr int CPU_STATE_MAX = 4;

struct processor_cpu_load_info {
  unsigned int cpu_ticks[CPU_STATE_MAX];
};
using processor_cpu_load_info_data_t = processor_cpu_load_info;
using processor_cpu_load_info_t = processor_cpu_load_info*;

inline constexpr mach_msg_type_number_t PROCESSOR_CPU_LOAD_INFO_COUNT =
    sizeof(processor_cpu_load_info_data_t) / sizeof(natural_t);

host_t mach_host_self();
vm_map_t mach_task_self();

// One processor_cpu_load_info per processor in *out_info (give it back with vm_deallocate),
// their number in *out_count and the integers it holds in *out_info_count. Tick counts
// wrap at 2^32, as the kernel's do; readers take differences.
kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* out_count,
                                  processor_info_array_t* out_info,
                                  mach_msg_type_number_t* out_info_count);
kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t size);
