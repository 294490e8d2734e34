# A small program that shows the widget toolkit on a real terminal (not a ctest test).
add_executable(widgets_demo ${CMAKE_CURRENT_SOURCE_DIR}/widgets_demo.cpp)
target_link_libraries(widgets_demo PRIVATE brikal_widgets)
