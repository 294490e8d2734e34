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
