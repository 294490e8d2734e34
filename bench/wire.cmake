add_executable(wire_bench wire_bench.cpp)
target_link_libraries(wire_bench PRIVATE brikal_wire benchmark::benchmark)
