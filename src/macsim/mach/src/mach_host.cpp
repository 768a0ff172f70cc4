#include "mach/mach_host.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr host_t the_host = 1;
constexpr vm_map_t the_task = 2;

} // namespace

host_t mach_host_self() {
  return the_host;
}

vm_map_t mach_task_self() {
  return the_task;
}

kern_return_t host_processor_info(host_t host, processor_flavor_t flavor, natural_t* out_count,
                                  processor_info_array_t* out_info,
                                  mach_msg_type_number_t* out_info_count) {
  if (host != the_host || flavor != PROCESSOR_CPU_LOAD_INFO || !out_count || !out_info ||
      !out_info_count) {
    return KERN_INVALID_ARGUMENT;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const bool pinned = sched_getaffinity(0, sizeof(allowed), &allowed) == 0;

  std::vector<processor_cpu_load_info> rows;
  std::ifstream in{"/proc/stat"};
  std::string line;
  while (std::getline(in, line)) {
    // "cpuN user nice system idle iowait irq softirq steal ...", in hundredths of a second.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') {
      continue;
    }
    std::istringstream fields{line.substr(3)};
    unsigned long long cpu = 0, user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0,
                       softirq = 0, steal = 0;
    if (!(fields >> cpu >> user >> nice >> system >> idle)) {
      continue;
    }
    fields >> iowait >> irq >> softirq >> steal;
    if (pinned && (cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))) {
      continue;
    }
    processor_cpu_load_info row{};
    row.cpu_ticks[CPU_STATE_USER] = static_cast<unsigned int>(user);
    // Time taken from this machine by interrupts or by the hypervisor is not free either.
    row.cpu_ticks[CPU_STATE_SYSTEM] = static_cast<unsigned int>(system + irq + softirq + steal);
    row.cpu_ticks[CPU_STATE_IDLE] = static_cast<unsigned int>(idle + iowait);
    row.cpu_ticks[CPU_STATE_NICE] = static_cast<unsigned int>(nice);
    rows.push_back(row);
  }
  if (rows.empty()) {
    return KERN_FAILURE;
  }
  const std::size_t bytes = rows.size() * sizeof(processor_cpu_load_info);
  void* block = std::malloc(bytes);
  if (!block) {
    return KERN_FAILURE;
  }
  std::memcpy(block, rows.data(), bytes);
  *out_count = static_cast<natural_t>(rows.size());
  *out_info = static_cast<processor_info_array_t>(block);
  *out_info_count =
      static_cast<mach_msg_type_number_t>(rows.size() * PROCESSOR_CPU_LOAD_INFO_COUNT);
  return KERN_SUCCESS;
}

kern_return_t vm_deallocate(vm_map_t task, vm_address_t address, vm_size_t) {
  if (task != the_task) {
    return KERN_INVALID_ARGUMENT;
  }
  std::free(reinterpret_cast<void*>(address));
  return KERN_SUCCESS;
}
