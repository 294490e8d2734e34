# The terminal client: the game browser against a real server, and end-to-end runs of the
# real program in tmux.
if(TARGET brikal_client)
  brikal_test(client_browser_test client_browser_test.cpp server_harness.cpp peer.cpp
              LIBS brikal_client brikal_server)
  brikal_test(client_launcher_test client_launcher_test.cpp server_harness.cpp peer.cpp
              LIBS brikal_client brikal_server)
endif()

find_program(TMUX_PROGRAM tmux)
if(TARGET brikal AND TMUX_PROGRAM)
  foreach(script e2e_refusal e2e_title e2e_practice e2e_terminals e2e_small e2e_settings)
    add_test(NAME client_${script} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/${script}.sh $<TARGET_FILE:brikal>)
    set_tests_properties(client_${script} PROPERTIES TIMEOUT 120)
  endforeach()
  # The bots play a whole match out.
  add_test(NAME client_e2e_computer COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_computer.sh $<TARGET_FILE:brikal>)
  set_tests_properties(client_e2e_computer PROPERTIES TIMEOUT 300)
  if(TARGET brikal-server)
    add_test(NAME client_e2e_connect
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_connect.sh $<TARGET_FILE:brikal> $<TARGET_FILE:brikal-server>)
    set_tests_properties(client_e2e_connect PROPERTIES TIMEOUT 180)
    add_test(NAME client_e2e_join_ip
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_join_ip.sh $<TARGET_FILE:brikal> $<TARGET_FILE:brikal-server>)
    set_tests_properties(client_e2e_join_ip PROPERTIES TIMEOUT 120)
  endif()
endif()
