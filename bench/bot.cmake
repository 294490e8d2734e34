# Computer players: the search time per piece at each level.
add_executable(bot_bench ${CMAKE_CURRENT_SOURCE_DIR}/bot_bench.cpp)
target_link_libraries(bot_bench PRIVATE brikal_bot benchmark::benchmark)
