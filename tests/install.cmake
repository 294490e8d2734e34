# scripts/check-install: `cmake --install` into a temporary prefix and the Debian package
# installed into a temporary root both give working programs. Normal builds only: a package of
# sanitizer or fuzzing builds would depend on their runtimes.
if(BRIKAL_SANITIZE STREQUAL "" AND NOT BRIKAL_FUZZ AND TARGET brikal AND TARGET brikal-server)
  add_test(NAME install
           COMMAND ${CMAKE_COMMAND} -E env CMAKE=${CMAKE_COMMAND} CPACK=${CMAKE_CPACK_COMMAND}
                   ${CMAKE_SOURCE_DIR}/scripts/check-install ${CMAKE_BINARY_DIR})
  set_tests_properties(install PROPERTIES LABELS install TIMEOUT 120)
endif()
