brikal_test(game_server_test game_server_test.cpp peer.cpp LIBS brikal_server)
brikal_test(game_client_test game_client_test.cpp LIBS brikal_server)
brikal_test(bot_match_test bot_match_test.cpp LIBS brikal_server brikal_bot)
