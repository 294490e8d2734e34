# Server load tools: the load generator and the floor loop, run by bench/load-report (not in CI).
add_executable(brikal-load ${CMAKE_CURRENT_SOURCE_DIR}/load/load_main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/load/bot_play.cpp)
target_link_libraries(brikal-load PRIVATE brikal_bot Threads::Threads)
add_executable(brikal-load-floor ${CMAKE_CURRENT_SOURCE_DIR}/load/floor_main.cpp)
target_link_libraries(brikal-load-floor PRIVATE Threads::Threads)
add_executable(brikal-stall ${CMAKE_CURRENT_SOURCE_DIR}/load/stall_main.cpp)
target_link_libraries(brikal-stall PRIVATE Threads::Threads)
