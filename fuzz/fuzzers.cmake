# The fuzz targets: add a name to TF_FUZZERS and set TF_FUZZER_<name>_SOURCES to the
# target's own file plus the product sources it exercises (paths relative to the
# repository root). Read by the root build (to register the tests) and by fuzz/.
set(TF_FUZZERS)
list(APPEND TF_FUZZERS hex_text)
set(TF_FUZZER_hex_text_SOURCES fuzz/hex_text.cpp)
list(APPEND TF_FUZZERS ovk_output_reports)
set(TF_FUZZER_ovk_output_reports_SOURCES
  fuzz/ovk_output_reports.cpp
  src/engine/src/ovk/profiles.cpp
  src/engine/src/ovk/input_reports.cpp
  src/engine/src/ovk/output_reports.cpp
  src/engine/src/ovk/detail/crc32.cpp)
list(APPEND TF_FUZZERS config_text)
set(TF_FUZZER_config_text_SOURCES
  fuzz/config_text.cpp
  src/engine/src/config_format.cpp
  src/engine/src/kbm_gamepad.cpp)
list(APPEND TF_FUZZERS enet_datagram)
set(TF_FUZZER_enet_datagram_SOURCES
  fuzz/enet_datagram.cpp
  src/engine/src/enet/src/address.cpp
  src/engine/src/enet/src/host.cpp
  src/engine/src/enet/src/peer.cpp
  src/engine/src/enet/src/protocol.cpp
  src/engine/src/enet/src/socket_posix.cpp
  src/engine/src/enet/src/support.cpp)
list(APPEND TF_FUZZERS display_state)
set(TF_FUZZER_display_state_SOURCES
  fuzz/display_state.cpp
  src/engine/src/libdisplaydevice/edid.cpp
  src/engine/src/libdisplaydevice/json.cpp
  src/engine/src/libdisplaydevice/logging.cpp)
list(APPEND TF_FUZZERS rtsp_message)
set(TF_FUZZER_rtsp_message_SOURCES
  fuzz/rtsp_message.cpp
  src/engine/src/rtsp_message/rtsp_message.cpp)
list(APPEND TF_FUZZERS rtsp_envelope)
set(TF_FUZZER_rtsp_envelope_SOURCES
  fuzz/rtsp_envelope.cpp
  src/engine/src/rtsp_envelope.cpp
  src/engine/src/crypto.cpp
  src/engine/src/rtsp_message/rtsp_message.cpp)
list(APPEND TF_FUZZERS virtual_display_state)
set(TF_FUZZER_virtual_display_state_SOURCES
  fuzz/virtual_display_state.cpp
  src/engine/src/virtual_display_state.cpp
  src/engine/src/virtual_display_identity.cpp
  src/engine/src/crypto.cpp)
list(APPEND TF_FUZZERS cbs_parameter_sets)
set(TF_FUZZER_cbs_parameter_sets_SOURCES
  fuzz/cbs_parameter_sets.cpp
  src/engine/src/cbs/av1.cpp
  src/engine/src/cbs/bitstream.cpp
  src/engine/src/cbs/h264.cpp
  src/engine/src/cbs/h265.cpp
  src/engine/src/cbs/nal.cpp
  src/engine/src/cbs/rewrite.cpp)
list(APPEND TF_FUZZERS game_library_files)
set(TF_FUZZER_game_library_files_SOURCES
  fuzz/game_library_files.cpp
  src/engine/src/now_playing_formats.cpp)
list(APPEND TF_FUZZERS input_packets)
set(TF_FUZZER_input_packets_SOURCES
  fuzz/input_packets.cpp
  src/engine/src/input_packets.cpp
  src/engine/src/input_seq.cpp)
list(APPEND TF_FUZZERS mic_messages)
set(TF_FUZZER_mic_messages_SOURCES
  fuzz/mic_messages.cpp
  src/engine/src/mic_messages.cpp
  src/engine/src/mic_jitter_buffer.cpp)
list(APPEND TF_FUZZERS control_envelope)
set(TF_FUZZER_control_envelope_SOURCES
  fuzz/control_envelope.cpp
  src/engine/src/stream_control_envelope.cpp
  src/engine/src/crypto.cpp)
list(APPEND TF_FUZZERS guest_input)
set(TF_FUZZER_guest_input_SOURCES
  fuzz/guest_input.cpp
  src/engine/src/guest_input_messages.cpp
  src/engine/src/guest_input_keys.cpp
  src/engine/src/guest_input_translator.cpp
  src/engine/src/guest_input_rate.cpp
  src/engine/src/guest_input_view.cpp
  src/engine/src/guest_input_control.cpp
  src/engine/src/guest_input_feedback.cpp
  src/engine/src/input_packets.cpp
  src/engine/src/input_seq.cpp)
