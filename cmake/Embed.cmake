# tarnwick_embed_text(<target> <symbol> <file>): compiles the file's bytes into <target> as
# `extern const std::string_view <symbol>` (namespace tarnwick::embedded), declared in embedded/<symbol>.hpp.
function(tarnwick_embed_text target symbol file)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  set(cpp ${out_dir}/${symbol}.cpp)
  set(hpp ${out_dir}/embedded/${symbol}.hpp)
  add_custom_command(
    OUTPUT ${cpp} ${hpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT_CPP=${cpp} -DOUT_HPP=${hpp} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp} ${hpp})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
