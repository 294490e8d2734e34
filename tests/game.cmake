brikal_test(game_server_test game_server_test.cpp LIBS brikal_game)
