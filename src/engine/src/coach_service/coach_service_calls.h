#pragma once
// What the coach service's operations share with its members and its table: the hub calls
// made under the lock, and the operations behind coach.h.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coach_service/coach_service_state.h"

namespace coach::service {

// Under the lock.
std::optional<std::uint8_t> join_locked(state_t& s, const identity_t& identity, link_t link,
                                        sink_t sink, time_point_t now, std::vector<out_t>& out);
void receive_locked(state_t& s, std::uint8_t id, std::uint16_t type,
                    std::span<const std::uint8_t> bytes, time_point_t now,
                    std::vector<out_t>& out);
// The leaver's sink, to be released without the lock, and what to deliver.
std::pair<std::map<std::uint8_t, sink_t>::node_type, deliveries_t> leave_locked(state_t& s,
                                                                                std::uint8_t id);

bool active_now();
settings_t settings_now();
void set_settings_now(const settings_t& settings);
bool set_host_draw_now(bool on);
void clear_all_now();
status_t status_now();
std::optional<person_t> person_now(const std::string& key);
std::optional<person_t> guest_person_now(std::string_view guest_id, std::string_view player_id);
std::uint8_t request_draw_now(const std::string& key);
void clear_guest_request_now(std::string_view guest_id, std::string_view player_id);

} // namespace coach::service
