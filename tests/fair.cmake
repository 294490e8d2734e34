# Fair play with the real client: two brikal programs in tmux on a real server, one clearing
# rows with keys worked out from the match's seed (bot_keys), the other receiving.
add_executable(bot_keys bot_keys_main.cpp)
target_link_libraries(bot_keys PRIVATE brikal_bot)
find_program(TMUX_PROGRAM tmux)
if(TARGET brikal AND TARGET brikal-server AND TMUX_PROGRAM)
  add_test(NAME client_e2e_fair
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e_fair.sh $<TARGET_FILE:brikal> $<TARGET_FILE:brikal-server>
                   $<TARGET_FILE:bot_keys>)
  set_tests_properties(client_e2e_fair PROPERTIES TIMEOUT 180)
endif()
