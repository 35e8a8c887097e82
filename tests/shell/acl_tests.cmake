# URLs, glob patterns, the access-control authority and the admission rule, the last also end to end
# through the shell's request path with the program's compiled context.
tarnwick_add_test(shell_url_glob_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_test.cpp ${CMAKE_CURRENT_LIST_DIR}/glob_test.cpp
  LIBS tarnwick_shell)
tarnwick_add_test(shell_acl_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl_test.cpp LIBS tarnwick_shell)
tarnwick_add_test(shell_admission_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/admission_test.cpp LIBS tarnwick_manifest)
tarnwick_add_test(shell_admission_end_to_end_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/admission_shell_test.cpp
  LIBS tarnwick_manifest)
