# Widget toolkit: layout and drawing cost, and the bytes the terminal backend writes.
add_executable(widgets_bench ${CMAKE_CURRENT_SOURCE_DIR}/widgets_bench.cpp)
target_link_libraries(widgets_bench PRIVATE brikal_widgets benchmark::benchmark)
