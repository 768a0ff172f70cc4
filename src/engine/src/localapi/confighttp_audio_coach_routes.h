#pragma once
// The audio and coach routes: whose sound is streamed and the microphones played on the
// host, and the coach overlay's settings, host drawing and clearing.

#include <nlohmann/json.hpp>

#include "localapi/confighttp_routes.h"

namespace confighttp {

// The audio choice, what is captured now, the sounding apps and the microphone hub.
nlohmann::json tallowfen_audio_to_json();
// The coach settings and what the overlay is doing; no "status" member.
nlohmann::json tallowfen_coach_to_json();

void getTallowfenAudio(https_response_t response, https_request_t request);
void setTallowfenAudio(https_response_t response, https_request_t request);
void getTallowfenCoach(https_response_t response, https_request_t request);
void setTallowfenCoach(https_response_t response, https_request_t request);
void setTallowfenCoachDraw(https_response_t response, https_request_t request);
void clearTallowfenCoach(https_response_t response, https_request_t request);

} // namespace confighttp
