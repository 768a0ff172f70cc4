# The fuzz targets: each is fuzz/<name>.cpp linked with the library targets it exercises
# (TF_FUZZER_<name>_LIBS). Read by the root build, to register the runs as tests, and by
# fuzz/CMakeLists.txt, to build them.
set(TF_FUZZERS
  hex_text
  ovk_output_reports
  config_text
  enet_datagram
  display_state
  rtsp_message
  rtsp_envelope
  virtual_display_state
  cbs_parameter_sets
  game_library_files
  input_packets
  mic_messages
  control_envelope
  guest_input
  video_packetizer
  gs_http_replies
  gs_session_rtsp
  gs_session_control
  gs_media_receive
  classic_http_replies
  kp_decode_bitstreams
  classic_tool_messages
  link_frames
  link_messages
  cloud_records
  cloud_events
  web_url_text
  stream_budget_memory
  webrtc_rtcp_feedback
  netcheck_stun_response
  webrtc_fallback_media
  rewind_h264
  rewind_wire
  rewind_trim
  coach_wire
  viewer_offer_codecs
  kp_coach_client
  kp_tools_ui
  kp_tools_mp4
  player_marks)
set(TF_FUZZER_hex_text_LIBS engine_core_codec)
set(TF_FUZZER_ovk_output_reports_LIBS ovk_codec)
set(TF_FUZZER_config_text_LIBS engine_config_codec)
set(TF_FUZZER_enet_datagram_LIBS tf_enet)
set(TF_FUZZER_display_state_LIBS libdisplaydevice_codec)
set(TF_FUZZER_rtsp_message_LIBS tf_rtsp_message)
set(TF_FUZZER_rtsp_envelope_LIBS engine_stream_codec tf_rtsp_message)
set(TF_FUZZER_virtual_display_state_LIBS engine_display_codec)
set(TF_FUZZER_cbs_parameter_sets_LIBS tf_bitstream_codec)
set(TF_FUZZER_game_library_files_LIBS engine_gamestream_codec)
set(TF_FUZZER_input_packets_LIBS engine_input_codec)
set(TF_FUZZER_mic_messages_LIBS engine_audio_codec)
set(TF_FUZZER_control_envelope_LIBS engine_stream_codec)
set(TF_FUZZER_guest_input_LIBS engine_guest_input)
set(TF_FUZZER_video_packetizer_LIBS engine_stream_codec)
set(TF_FUZZER_gs_http_replies_LIBS gs_http_codec)
set(TF_FUZZER_gs_session_rtsp_LIBS gs_session_codec)
set(TF_FUZZER_gs_session_control_LIBS gs_session_codec)
set(TF_FUZZER_gs_media_receive_LIBS gs_audio_codec)
set(TF_FUZZER_classic_http_replies_LIBS tp_app_codec)
set(TF_FUZZER_kp_decode_bitstreams_LIBS kp_decode_codec)
set(TF_FUZZER_classic_tool_messages_LIBS tp_clip_codec tp_app_codec)
set(TF_FUZZER_link_frames_LIBS link_proto)
set(TF_FUZZER_link_messages_LIBS link_proto)
set(TF_FUZZER_cloud_records_LIBS link_proto_cloud)
set(TF_FUZZER_cloud_events_LIBS app_cloud_codec)
set(TF_FUZZER_web_url_text_LIBS tf_web_url)
set(TF_FUZZER_stream_budget_memory_LIBS engine_budget_codec)
set(TF_FUZZER_webrtc_rtcp_feedback_LIBS engine_viewer_codec)
set(TF_FUZZER_netcheck_stun_response_LIBS engine_net_codec)
set(TF_FUZZER_webrtc_fallback_media_LIBS engine_net_codec)
set(TF_FUZZER_rewind_h264_LIBS engine_rewind_codec)
set(TF_FUZZER_rewind_wire_LIBS engine_rewind_codec)
set(TF_FUZZER_rewind_trim_LIBS engine_rewind_codec)
set(TF_FUZZER_coach_wire_LIBS engine_coach_service_codec engine_coach_codec)
set(TF_FUZZER_viewer_offer_codecs_LIBS engine_viewer_server_codec)
set(TF_FUZZER_kp_coach_client_LIBS kp_coach gs_session_codec)
set(TF_FUZZER_kp_tools_ui_LIBS kp_coach)
set(TF_FUZZER_kp_tools_mp4_LIBS kp_tools_codec)
set(TF_FUZZER_player_marks_LIBS tp_coach tp_cursor)
