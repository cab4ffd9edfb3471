# kv3_sim: the simulator's parts (sentences, race, log replay, TCP server, UDP peer) as a
# library, so the end-to-end tests and the link benchmarks can play Expedition in-process.
# Included by tools/CMakeLists.txt, and by tests/ and bench/ when the tools are not built.
if(NOT TARGET kv3_sim)
  add_library(kv3_sim STATIC
    ${CMAKE_CURRENT_LIST_DIR}/bind_failure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sentence_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/channel_names.cpp
    ${CMAKE_CURRENT_LIST_DIR}/race_model.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_replay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sentence_source.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_tcp_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_udp_peer.cpp)
  target_include_directories(kv3_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(kv3_sim PUBLIC kv3_protocol PRIVATE kv3::boost)
  if(WIN32)
    target_link_libraries(kv3_sim PRIVATE ws2_32 mswsock)
  endif()
endif()
