# Hostile peers against a real server: malformed and extreme input, playfields that do not
# fit, terminal controls in names and chat, killed and stalled clients, slow readers and
# flooders, and a connection flood. Under the sanitizers the counts are scaled down.
if(BRIKAL_SANITIZE)
  set(hostile_scale 20)
else()
  set(hostile_scale 100)
endif()
if(TARGET brikal_client)
  brikal_test(hostile_input_test hostile_input_test.cpp hostile_util.cpp server_harness.cpp server_peer.cpp
              LIBS brikal_client brikal_game)
  target_compile_definitions(hostile_input_test PRIVATE BRIKAL_HOSTILE_SCALE=${hostile_scale})
endif()

# Vanishing, stalled and flooding clients, each a process of its own.
add_executable(hostile_peer hostile_peer_main.cpp server_peer.cpp)
target_link_libraries(hostile_peer PRIVATE brikal_game Threads::Threads)
brikal_test(hostile_drop_test hostile_drop_test.cpp hostile_util.cpp server_harness.cpp server_peer.cpp LIBS brikal_game)
add_dependencies(hostile_drop_test hostile_peer)
target_compile_definitions(hostile_drop_test PRIVATE BRIKAL_HOSTILE_PEER="$<TARGET_FILE:hostile_peer>"
                                                     BRIKAL_HOSTILE_SCALE=${hostile_scale})
