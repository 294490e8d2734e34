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

# Hostile SSH clients (paramiko) while the server's memory and a real player's admission are
# measured: keys past the window, idle connections from 16 addresses, a slow reader and one
# that reads nothing.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(TARGET brikal-server AND TARGET brikal AND DEBIAN_PYTHON3)
  foreach(attack flood idle slow)
    add_test(NAME ssh_attack_${attack} COMMAND ${DEBIAN_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/ssh_attack.py
                                               $<TARGET_FILE:brikal-server> $<TARGET_FILE:brikal> ${attack})
    set_tests_properties(ssh_attack_${attack} PROPERTIES TIMEOUT 240)
  endforeach()
endif()

# The operator's view of SSH and TCP players, bans over both, and the drain seen by the real
# client.
if(TARGET brikal-server AND TARGET brikal AND TMUX_PROGRAM AND SSH_PROGRAM)
  add_test(NAME ssh_admin COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ssh_admin.sh $<TARGET_FILE:brikal>
                                  $<TARGET_FILE:brikal-server>)
  set_tests_properties(ssh_admin PROPERTIES TIMEOUT 240)
endif()
