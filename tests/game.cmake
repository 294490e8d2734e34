brikal_test(game_server_test game_server_test.cpp LIBS brikal_game)
brikal_test(game_client_test game_client_test.cpp LIBS brikal_game)
