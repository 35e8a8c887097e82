# Tests of the download, signature verification and installation commands of the update checker.
# Included from this folder's CMakeLists.txt.

add_library(updater_download_test_support STATIC download_test_support.cpp)
target_link_libraries(updater_download_test_support PUBLIC tarnwick_updater tarnwick_test_support tarnwick_test_headless
  tarnwick::archive)
target_compile_definitions(updater_download_test_support PRIVATE TARNWICK_FIXTURES_DIR="${TARNWICK_FIXTURES_DIR}")

tarnwick_add_test(updater_verify_test
  SOURCES base64_test.cpp verify_minisign_test.cpp
  LIBS updater_download_test_support)

add_executable(install_handoff_child install_handoff_child.cpp)
target_link_libraries(install_handoff_child PRIVATE updater_download_test_support tarnwick_app)

# Archive extraction and installer command lines, on both systems.
tarnwick_add_test(updater_package_test
  SOURCES archive_extract_test.cpp escape_installer_args_test.cpp
  LIBS updater_download_test_support)

tarnwick_add_test(updater_install_test
  SOURCES install_package_test.cpp
  LIBS updater_download_test_support)
target_compile_definitions(updater_install_test PRIVATE INSTALL_HANDOFF_CHILD="$<TARGET_FILE:install_handoff_child>")
add_dependencies(updater_install_test install_handoff_child)

tarnwick_add_test(updater_download_test
  SOURCES download_package_test.cpp
  LIBS updater_download_test_support tarnwick_check_test_support
  LABEL integration)

tarnwick_add_test(updater_download_commands_test
  SOURCES download_commands_test.cpp
  LIBS updater_download_test_support tarnwick_manifest
  LABEL integration)
target_compile_definitions(updater_download_commands_test PRIVATE INSTALL_HANDOFF_CHILD="$<TARGET_FILE:install_handoff_child>")
add_dependencies(updater_download_commands_test install_handoff_child)
