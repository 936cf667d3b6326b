# dorvi_embed(<target> <symbol> <file>)
# Compiles <file> into <target> as
#   extern const unsigned char <symbol>[];      // the bytes, then one NUL not counted
#   extern const std::size_t <symbol>_size;
# The generated source is rebuilt whenever the file changes.
set(DORVI_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")
function(dorvi_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DSYMBOL=${symbol} -P "${DORVI_EMBED_SCRIPT}"
    DEPENDS "${abs}" "${DORVI_EMBED_SCRIPT}"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
