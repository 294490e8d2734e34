# The SSH service: in-process over raw sockets (handshake limit, admission), and end to end
# with the real OpenSSH client in tmux.
if(TARGET brikal_ssh)
  brikal_test(ssh_service_test ssh_service_test.cpp LIBS brikal_ssh brikal_server)
endif()

find_program(TMUX_PROGRAM tmux)
find_program(SSH_PROGRAM ssh)
if(TARGET brikal-server AND TARGET brikal AND TMUX_PROGRAM AND SSH_PROGRAM)
  add_test(NAME ssh_play COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ssh_play.sh $<TARGET_FILE:brikal>
                                 $<TARGET_FILE:brikal-server>)
  add_test(NAME ssh_limits COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ssh_limits.sh $<TARGET_FILE:brikal-server>)
  set_tests_properties(ssh_play ssh_limits PROPERTIES TIMEOUT 240)
endif()
