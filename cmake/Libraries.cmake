# The libraries the launcher links, under one name each whatever the platform provides:
#   fmt::fmt, nlohmann_json::nlohmann_json, Threads::Threads, tarnwick::curl, tarnwick::sodium,
#   tarnwick::archive. GTK is found by the back-end that uses it.
find_package(Threads REQUIRED)
add_library(tarnwick_lib_curl INTERFACE)
add_library(tarnwick_lib_sodium INTERFACE)
add_library(tarnwick_lib_archive INTERFACE)
add_library(tarnwick::curl ALIAS tarnwick_lib_curl)
add_library(tarnwick::sodium ALIAS tarnwick_lib_sodium)
add_library(tarnwick::archive ALIAS tarnwick_lib_archive)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  find_package(fmt REQUIRED)
  find_package(nlohmann_json REQUIRED)
  find_package(CURL REQUIRED)
  pkg_check_modules(TARNWICK_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(TARNWICK_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
  target_link_libraries(tarnwick_lib_curl INTERFACE CURL::libcurl)
  target_link_libraries(tarnwick_lib_sodium INTERFACE PkgConfig::TARNWICK_SODIUM)
  target_link_libraries(tarnwick_lib_archive INTERFACE PkgConfig::TARNWICK_LIBARCHIVE)
  return()
endif()

# Windows: static libraries cross-built by scripts/build-win-libs into this prefix.
set(TARNWICK_WIN_LIBS ${CMAKE_BINARY_DIR}/win-libs CACHE PATH "Prefix of the cross-built Windows libraries")
foreach(lib curl sodium archive z)
  if(NOT EXISTS ${TARNWICK_WIN_LIBS}/lib/lib${lib}.a)
    message(FATAL_ERROR "lib${lib}.a is missing: run scripts/build-win-libs ${TARNWICK_WIN_LIBS}")
  endif()
endforeach()
target_include_directories(tarnwick_lib_curl SYSTEM INTERFACE ${TARNWICK_WIN_LIBS}/include)
target_compile_definitions(tarnwick_lib_curl INTERFACE CURL_STATICLIB)
target_link_libraries(tarnwick_lib_curl INTERFACE
  ${TARNWICK_WIN_LIBS}/lib/libcurl.a ws2_32 crypt32 secur32 bcrypt advapi32)
target_include_directories(tarnwick_lib_sodium SYSTEM INTERFACE ${TARNWICK_WIN_LIBS}/include)
target_compile_definitions(tarnwick_lib_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(tarnwick_lib_sodium INTERFACE ${TARNWICK_WIN_LIBS}/lib/libsodium.a advapi32)
target_include_directories(tarnwick_lib_archive SYSTEM INTERFACE ${TARNWICK_WIN_LIBS}/include)
target_compile_definitions(tarnwick_lib_archive INTERFACE LIBARCHIVE_STATIC)
target_link_libraries(tarnwick_lib_archive INTERFACE
  ${TARNWICK_WIN_LIBS}/lib/libarchive.a ${TARNWICK_WIN_LIBS}/lib/libz.a bcrypt advapi32)

# fmt and nlohmann-json header-only, from the Debian packages' headers. Only their own folders are put
# on the include path, so no header of the build machine's C library can reach the Windows build.
set(header_only ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only})
foreach(dir fmt nlohmann)
  if(NOT EXISTS ${header_only}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${header_only}/${dir} SYMBOLIC)
  endif()
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${header_only})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_only})
