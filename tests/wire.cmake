brikal_test(wire_conn_test wire_conn_test.cpp LIBS brikal_net)
