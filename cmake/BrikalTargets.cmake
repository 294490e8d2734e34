# brikal_library(NAME DEPS...): a static library of every .cpp in the calling folder except
# *_test.cpp, and, when tests are on, one test binary NAME_test of the *_test.cpp files beside it.
function(brikal_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM srcs ${tests})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads)
  if(BRIKAL_TESTS AND tests)
    brikal_test(${name}_test ${tests} LIBS ${name})
  endif()
endfunction()

# brikal_test(NAME SOURCES... LIBS libs...): a GoogleTest binary registered with CTest.
function(brikal_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)  # shared test helpers
  target_compile_definitions(${name} PRIVATE BRIKAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# brikal_test_plain_io(NAME): NAME's tests once more with the event loops' socket operations
# one system call each (BRIKAL_IO=plain), the path taken where the kernel refuses io_uring;
# NAME itself takes io_uring where it is allowed.
function(brikal_test_plain_io name)
  gtest_discover_tests(${name} TEST_SUFFIX .plain-io DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ENVIRONMENT BRIKAL_IO=plain)
endfunction()
