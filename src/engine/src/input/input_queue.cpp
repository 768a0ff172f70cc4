// The per-client packet queue: packets arrive on network threads, wait in the client's
// context, and are drained on the task pool by one task per client at a time, with runs of
// like packets merged into one platform call.
#include <atomic>

#include "core/globals.h"
#include "core/logging.h"
#include "core/utility.h"
#include "input/input_context.h"

namespace input {

void print(std::span<const std::uint8_t> packet) {
  // The type decides the level; build the text only when that level is on.
  if (packet.size() < header_length) {
    return;
  }
  const auto type = packet_type_of(packet.data());
  const bool verbose = type == packet_type::multi_controller ||
                       type == packet_type::controller_motion ||
                       type == packet_type::controller_battery;
  const logging::logger_t& logger = verbose ? ::verbose : ::debug;
  if (!logging::enabled(logger.severity)) {
    return;
  }
  if (auto rendering = render_packet(packet)) {
    logging::record_t{logger.severity}.stream() << rendering->text;
  }
}

void passthrough(std::shared_ptr<input_t>& input, std::vector<std::uint8_t>&& packet) {
  enqueue(input, std::move(packet), 0);
}

void passthrough(std::shared_ptr<input_t>& input, std::vector<std::uint8_t>&& packet,
                 std::uint32_t generation) {
  if (generation == 0) {
    return;
  }
  enqueue(input, std::move(packet), generation);
}

void enqueue(const std::shared_ptr<input_t>& input, packet_bytes_t&& bytes,
             std::uint32_t generation) {
  nv_input_header_t header;
  if (!validate_input_packet(bytes, &header)) {
    if (bytes.size() < header_length) {
      TF_LOG(warning) << "Dropping malformed input packet with actual size [" << bytes.size()
                      << "]";
    } else {
      TF_LOG(warning) << "Dropping malformed input packet type ["
                      << util::hex(std::uint32_t{header.type}).to_string_view()
                      << "] with declared payload size [" << header.size << "] and actual size ["
                      << bytes.size() << "]";
    }
    return;
  }
  if (!input) {
    return;
  }
  {
    std::lock_guard lg{input->input_queue_lock};
    input->input_queue.push_back({std::move(bytes), generation});
    if (input->input_task_scheduled) {
      return;
    }
    input->input_task_scheduled = true;
  }
  schedule_input_packet_task(input);
}

void schedule_input_packet_task(const std::shared_ptr<input_t>& input) {
  task_pool.push([input] { passthrough_queued_messages(input); });
}

void passthrough_queued_messages(const std::shared_ptr<input_t>& input) {
  for (int i = 0; i < max_packets_per_task; ++i) {
    if (!passthrough_next_message(input)) {
      return;
    }
  }
  {
    std::lock_guard lg{input->input_queue_lock};
    if (input->input_queue.empty()) {
      input->input_task_scheduled = false;
      return;
    }
  }
  // Let other work on the pool run between rounds; the flag stays set.
  schedule_input_packet_task(input);
}

bool passthrough_next_message(const std::shared_ptr<input_t>& input) {
  queued_packet_t current;
  {
    std::lock_guard lg{input->input_queue_lock};
    auto& queue = input->input_queue;
    if (queue.empty()) {
      input->input_task_scheduled = false;
      return false;
    }
    current = std::move(queue.front());
    queue.pop_front();

    for (auto it = queue.begin(); it != queue.end();) {
      if (it->source_generation != current.source_generation) {
        break;
      }
      const auto result = batch(current.bytes, it->bytes);
      if (result == batch_result_e::merged) {
        it = queue.erase(it);
      } else if (result == batch_result_e::skip) {
        ++it;
      } else {
        break;
      }
    }
  }

  print(current.bytes);

  const auto type = packet_type_of(current.bytes.data());
  const auto g = current.source_generation;
  if (g != 0 && g != guest_source_generation() && type != packet_type::key_up &&
      type != packet_type::button_up) {
    return true; // aimed at a shared source that is no longer there; releases still pass
  }
  input->scoped_packet = g != 0;
  dispatch_packet(*input, current.bytes);
  return true;
}

std::optional<std::uint32_t> injected_seq(const std::shared_ptr<input_t>& input,
                                          std::chrono::steady_clock::time_point at) {
  if (!input) {
    return std::nullopt;
  }
  return input->injected_seq_log.at(at);
}

} // namespace input
