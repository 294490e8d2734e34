# Play in a browser: raw WebSocket checks, and headless Chromium driven over its DevTools
# protocol (tests/cdp.py) against the real server and client. Debian's python3 (with
# python3-websocket) runs them; the screenshot is kept as build/web_play.png.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(CHROMIUM_PROGRAM NAMES chromium chromium-browser)
if(TARGET brikal-server AND TARGET brikal AND DEBIAN_PYTHON3)
  add_test(NAME web_limits COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/web_limits.py
                                   $<TARGET_FILE:brikal-server> $<TARGET_FILE:brikal>)
  set_tests_properties(web_limits PROPERTIES TIMEOUT 240)
  if(CHROMIUM_PROGRAM)
    add_test(NAME web_play COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/web_play.py
                                   $<TARGET_FILE:brikal-server> $<TARGET_FILE:brikal>
                                   ${CMAKE_BINARY_DIR}/web_play.png)
    add_test(NAME web_mixed COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/web_mixed.py
                                    $<TARGET_FILE:brikal-server> $<TARGET_FILE:brikal>)
    set_tests_properties(web_mixed PROPERTIES TIMEOUT 240)
    set_tests_properties(web_play PROPERTIES TIMEOUT 240 ATTACHED_FILES ${CMAKE_BINARY_DIR}/web_play.png)
  endif()
endif()
