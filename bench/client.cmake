# The client's rendering and key-to-flush latency; client_idle.sh measures the real program.
if(TARGET brikal_client)
  add_executable(client_bench ${CMAKE_CURRENT_SOURCE_DIR}/client_bench.cpp)
  target_link_libraries(client_bench PRIVATE brikal_client benchmark::benchmark)
endif()
