# Fair play: the lines a minute a cheater that knows the rule still gets delivered.
add_executable(fair_bench ${CMAKE_CURRENT_SOURCE_DIR}/fair_bench.cpp)
target_link_libraries(fair_bench PRIVATE brikal_server brikal_mino)
