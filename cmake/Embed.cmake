# Turns files into C++ byte arrays at build time.
#
# lumora_embed(OUT_VAR SYMBOL INPUT)
#   generates ${CMAKE_CURRENT_BINARY_DIR}/embed/SYMBOL.cpp defining
#   `extern const unsigned char SYMBOL[]` and `extern const std::size_t SYMBOL_size`
#   and appends the file to OUT_VAR.
set(LUMORA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)
set(LUMORA_CHECK_PAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_page.cmake)

function(lumora_embed out_var symbol input)
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/embed)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${LUMORA_EMBED_SCRIPT}
    DEPENDS ${input} ${LUMORA_EMBED_SCRIPT}
    COMMENT "Embedding ${input}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${out} PARENT_SCOPE)
endfunction()

# lumora_embed_page(OUT_VAR SYMBOL HTML): checks the page and embeds it, Brotli-compressed
# when LUMORA_PAGE_COMPRESSION is "brotli", else as it is ("none": the Windows build, which
# has no Brotli library for its target). A missing, empty, non-UTF-8 or non-HTML page fails
# the build, and so does a page whose copies of the version are not the project's version
# (the one LUMORA_CONFIG_FILE holds).
function(lumora_embed_page out_var symbol html)
  # The folder exists once lumora_embed runs below; the custom command only runs at build time.
  if(LUMORA_PAGE_COMPRESSION STREQUAL "brotli")
    set(stored ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.br)
    set(pack COMMAND ${BROTLI_EXE} --best --force --output=${stored} ${html}
             COMMAND ${BROTLI_EXE} --test ${stored})
  else()
    set(stored ${CMAKE_CURRENT_BINARY_DIR}/embed/${symbol}.html)
    set(pack COMMAND ${CMAKE_COMMAND} -E copy ${html} ${stored})
  endif()
  add_custom_command(
    OUTPUT ${stored}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${html} -DVERSION=${PROJECT_VERSION} -DVERSION_SOURCE=${LUMORA_CONFIG_FILE}
            -P ${LUMORA_CHECK_PAGE_SCRIPT}
    ${pack}
    DEPENDS ${html} ${LUMORA_CHECK_PAGE_SCRIPT} ${LUMORA_CONFIG_FILE}
    COMMENT "Packing ${html}"
    VERBATIM)
  lumora_embed(tmp ${symbol} ${stored})
  set(${out_var} ${${out_var}} ${tmp} PARENT_SCOPE)
endfunction()
