# The lobby, the in-game command handler and the server program against scripted peers.
brikal_test(server_lobby_test server_lobby_test.cpp server_harness.cpp peer.cpp LIBS brikal_server)
brikal_test(server_handler_test server_handler_test.cpp server_harness.cpp peer.cpp LIBS brikal_server)
if(TARGET brikal-server)
  brikal_test(server_program_test server_program_test.cpp program.cpp peer.cpp LIBS brikal_server)
  add_dependencies(server_program_test brikal-server)
  target_compile_definitions(server_program_test PRIVATE BRIKAL_SERVER_BINARY="$<TARGET_FILE:brikal-server>")
  brikal_test(server_admin_test server_admin_test.cpp program.cpp peer.cpp LIBS brikal_server)
  add_dependencies(server_admin_test brikal-server)
  target_compile_definitions(server_admin_test PRIVATE BRIKAL_SERVER_BINARY="$<TARGET_FILE:brikal-server>"
                                                    BRIKAL_VERSION="${PROJECT_VERSION}")
  # /metrics is checked with Prometheus's own tool where it is installed (scripts/setup does).
  find_program(PROMTOOL_PROGRAM promtool)
  if(PROMTOOL_PROGRAM)
    target_compile_definitions(server_admin_test PRIVATE BRIKAL_PROMTOOL="${PROMTOOL_PROGRAM}")
  endif()
endif()
brikal_test(server_bots_test server_bots_test.cpp peer.cpp LIBS brikal_server)

# The status page at / of the diagnostics address, in headless Chromium (tests/cdp.py); its
# screenshot is kept as build/status_page.png.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CHROMIUM_PROGRAM NAMES chromium chromium-browser)
if(TARGET brikal-server AND DEBIAN_PYTHON3 AND CHROMIUM_PROGRAM)
  add_test(NAME status_page COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/status_page.py
                                    $<TARGET_FILE:brikal-server> ${CMAKE_BINARY_DIR}/status_page.png)
  set_tests_properties(status_page PROPERTIES TIMEOUT 120 ATTACHED_FILES ${CMAKE_BINARY_DIR}/status_page.png)
endif()
