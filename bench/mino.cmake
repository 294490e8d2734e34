# Playfield benchmarks: JSON form, generation, movement.
add_executable(mino_bench ${CMAKE_CURRENT_SOURCE_DIR}/mino_bench.cpp)
target_link_libraries(mino_bench PRIVATE brikal_mino benchmark::benchmark)
