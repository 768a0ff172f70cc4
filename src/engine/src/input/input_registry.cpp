// The registry of input contexts: a client that reconnects gets its context back, with its
// virtual gamepads still present, so that a game keeps seeing the same controllers.
#include <chrono>
#include <cmath>

#include "config/config.h"
#include "core/globals.h"
#include "input/input_context.h"
#include "core/logging.h"

namespace input {

namespace {

using namespace std::chrono_literals;

void release_gamepads_of(std::shared_ptr<input_t> context) {
  dispatch_input_task([context = std::move(context)] {
    destroy_client_gamepads(context);
    release_kbm_gamepad(context);
  });
}

// The host's own client gets a one-pixel nudge that leaves the pointer where it was, so
// that the host shows its cursor to the new viewer. On the display's right or bottom edge the
// first step is clamped, so the way back is what the pointer really moved.
void nudge_pointer() {
  task_pool.pushDelayed(
      [] {
        auto* input = raw_input();
        const auto before = platf::get_mouse_loc(input);
        platf::move_mouse(input, 1, 1);
        const auto after = platf::get_mouse_loc(input);
        if (!before || !after) {
          platf::move_mouse(input, -1, -1);
          return;
        }
        const auto back_x = static_cast<int>(std::lround(before->first - after->first));
        const auto back_y = static_cast<int>(std::lround(before->second - after->second));
        if (back_x != 0 || back_y != 0) {
          platf::move_mouse(input, back_x, back_y);
        }
      },
      100ms);
}

// The viewer server's keys: "guest:" and the guest's id.
constexpr std::string_view guest_key_prefix = "guest:";

// Held by someone besides the registry (the guest's viewer); called under the registry lock.
bool still_connected_guest(std::string_view key, const std::shared_ptr<input_t>& context) {
  return key.starts_with(guest_key_prefix) && context.use_count() > 1;
}

} // namespace

retained_input_state_t& retained_input_state() {
  static retained_input_state_t state;
  return state;
}

std::shared_ptr<input_t> alloc(std::shared_ptr<safe::mail_raw_t> mail, std::string key,
                               std::uint32_t permissions, std::string device_key) {
  auto& state = retained_input_state();
  std::shared_ptr<input_t> context;
  std::unique_lock ul{state.lock};
  if (auto it = state.inputs.find(key); it != state.inputs.end()) {
    context = it->second;
    context->acquire_count.fetch_add(1);
    ul.unlock();
    dispatch_input_task([context, mail] { rebind_input(context, mail); });
    set_permissions(context, permissions);
  } else {
    context = std::make_shared<input_t>();
    context->touch_port_event = mail->event<touch_port_t>(mail::touch_port);
    context->feedback_queue = mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
    context->gamepads.resize(max_gamepads);
    context->client_context = platf::allocate_client_input_context(raw_input());
    context->kbm_mail = std::make_shared<safe::mail_raw_t>();
    context->kbm_translator.emplace(config::input.kbm_gamepad);
    context->permissions.store(normalize_permissions(permissions));
    context->device_key = device_key.empty() ? key : std::move(device_key);
    state.inputs.emplace(std::move(key), context);
    ul.unlock();
    context->acquire_count.fetch_add(1);
  }
  if (context->permissions.load() & permission::host) {
    nudge_pointer();
  }
  return context;
}

void rebind_input(const std::shared_ptr<input_t>& input, const safe::mail_t& mail) {
  input->touch_port_event = mail->event<touch_port_t>(mail::touch_port);
  input->feedback_queue = mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  for (std::size_t i = 0; i < input->gamepads.size(); ++i) {
    auto& pad = input->gamepads[i];
    if (pad.id < 0) {
      continue;
    }
    const platf::gamepad_id_t id{pad.id, static_cast<std::uint8_t>(i)};
    if (platf::rebind_gamepad(raw_input(), id, input->feedback_queue) != 0) {
      // The virtual gamepad is gone; its slot is free again.
      free_gamepad_slot(pad.id);
      pad.id = -1;
    }
  }
}

void terminate_gamepads() {
  decltype(retained_input_state_t::inputs) inputs;
  {
    auto& state = retained_input_state();
    std::lock_guard lg{state.lock};
    // A browser guest that is still connected keeps its context: the viewer server ends it
    // when the guest goes. Ending every player session must not free its gamepads under it,
    // nor hide it from the releases that go over all guests.
    for (auto it = state.inputs.begin(); it != state.inputs.end();) {
      if (still_connected_guest(it->first, it->second)) {
        ++it;
      } else {
        inputs.insert(state.inputs.extract(it++));
      }
    }
  }
  if (inputs.empty()) {
    return;
  }
  auto owned = std::make_shared<decltype(inputs)>(std::move(inputs));
  dispatch_input_task([owned] {
    for (auto& [key, context] : *owned) {
      destroy_client_gamepads(context);
      release_kbm_gamepad(context);
    }
  });
}

void terminate_gamepads(std::string_view key) {
  std::shared_ptr<input_t> context;
  {
    auto& state = retained_input_state();
    std::lock_guard lg{state.lock};
    auto it = state.inputs.find(key);
    if (it == state.inputs.end()) {
      return;
    }
    context = std::move(it->second);
    state.inputs.erase(it);
  }
  release_gamepads_of(std::move(context));
}

void terminate_gamepads_after(std::string_view key, std::chrono::milliseconds delay) {
  std::weak_ptr<input_t> weak;
  std::uint64_t count = 0;
  {
    auto& state = retained_input_state();
    std::lock_guard lg{state.lock};
    auto it = state.inputs.find(key);
    if (it == state.inputs.end()) {
      return;
    }
    weak = it->second;
    count = it->second->acquire_count.load();
  }
  task_pool.pushDelayed(
      [key = std::string{key}, weak, count] {
        std::shared_ptr<input_t> context;
        {
          auto& state = retained_input_state();
          std::lock_guard lg{state.lock};
          auto it = state.inputs.find(key);
          if (it == state.inputs.end()) {
            return;
          }
          // Somebody else holds it, it was replaced, or the client came back meanwhile.
          const auto& entry = it->second;
          if (entry.use_count() != 1 || weak.lock() != entry ||
              entry->acquire_count.load() != count) {
            return;
          }
          context = std::move(it->second);
          state.inputs.erase(it);
        }
        TF_LOG(info) << "Releasing the controllers of a session that did not come back";
        release_gamepads_of(std::move(context));
      },
      delay);
}

} // namespace input
