# Hostile peers against a real server: malformed and extreme input, playfields that do not
# fit, terminal controls in names and chat, killed and stalled clients, slow readers and
# flooders, and a connection flood. Under the sanitizers the counts are scaled down.
if(BRIKAL_SANITIZE)
  set(hostile_scale 20)
else()
  set(hostile_scale 100)
endif()
if(TARGET brikal_client)
  brikal_test(hostile_input_test hostile_input_test.cpp hostile_util.cpp server_harness.cpp peer.cpp
              LIBS brikal_client brikal_server)
  target_compile_definitions(hostile_input_test PRIVATE BRIKAL_HOSTILE_SCALE=${hostile_scale})
endif()

# Vanishing, stalled and flooding clients, each a process of its own.
add_executable(hostile_peer hostile_peer_main.cpp peer.cpp)
target_link_libraries(hostile_peer PRIVATE brikal_server Threads::Threads)
brikal_test(hostile_drop_test hostile_drop_test.cpp hostile_util.cpp server_harness.cpp peer.cpp LIBS brikal_server)
add_dependencies(hostile_drop_test hostile_peer)
brikal_test_plain_io(hostile_drop_test)
target_compile_definitions(hostile_drop_test PRIVATE BRIKAL_HOSTILE_PEER="$<TARGET_FILE:hostile_peer>"
                                                     BRIKAL_HOSTILE_SCALE=${hostile_scale})

# Garbage claims no playfield backs, and one that a report does.
brikal_test(hostile_fair_test hostile_fair_test.cpp hostile_util.cpp server_harness.cpp peer.cpp LIBS brikal_server)

# Crowds: connections over the loops, a game of hundreds of players with strict readers.
brikal_test(hostile_crowd_test hostile_crowd_test.cpp hostile_util.cpp server_harness.cpp peer.cpp LIBS brikal_server)
target_compile_definitions(hostile_crowd_test PRIVATE BRIKAL_HOSTILE_SCALE=${hostile_scale})
brikal_test_plain_io(hostile_crowd_test)

# The connection flood against the server program, one ctest entry labelled flood.
# BRIKAL_FLOOD_CONNECTIONS sets the count; the default is 300 (60 under the sanitizers); by
# hand: BRIKAL_FLOOD_CONNECTIONS=5000.
if(TARGET brikal-server)
  add_executable(hostile_flood_test hostile_flood_test.cpp program.cpp hostile_util.cpp server_harness.cpp peer.cpp)
  target_link_libraries(hostile_flood_test PRIVATE brikal_server GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(hostile_flood_test brikal-server)
  target_compile_definitions(hostile_flood_test PRIVATE BRIKAL_SERVER_BINARY="$<TARGET_FILE:brikal-server>"
                                                        BRIKAL_HOSTILE_SCALE=${hostile_scale})
  brikal_test(hostile_public_test hostile_public_test.cpp program.cpp hostile_util.cpp server_harness.cpp peer.cpp
              LIBS brikal_server)
  add_dependencies(hostile_public_test brikal-server)
  target_compile_definitions(hostile_public_test PRIVATE BRIKAL_SERVER_BINARY="$<TARGET_FILE:brikal-server>")
  add_test(NAME hostile_flood COMMAND hostile_flood_test)
  set_tests_properties(hostile_flood PROPERTIES LABELS flood TIMEOUT 300)
endif()

# A real client in tmux: another player's terminal controls change neither its title nor its
# screen.
find_program(TMUX_PROGRAM tmux)
if(TARGET brikal AND TARGET brikal-server AND TMUX_PROGRAM)
  add_test(NAME hostile_terminal
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/hostile_terminal.sh $<TARGET_FILE:brikal> $<TARGET_FILE:brikal-server>)
  set_tests_properties(hostile_terminal PROPERTIES TIMEOUT 180)
endif()
