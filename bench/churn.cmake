# Churn soak: creates and ends many games on one server and compares its threads and resident
# memory after the first 100 games with those at the end. Run by hand (not in CI).
add_executable(brikal-churn ${CMAKE_CURRENT_SOURCE_DIR}/churn/churn_main.cpp ${CMAKE_SOURCE_DIR}/tests/peer.cpp)
target_include_directories(brikal-churn PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(brikal-churn PRIVATE brikal_server Threads::Threads)
