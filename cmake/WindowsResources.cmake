# The Windows executable's resources (desktop/windows/lumora.rc.in): the version block from
# the configuration's version, the application icon made at build time from the six window
# PNGs (kept as PNG images, in the order 32, 16, 24, 48, 64, 256) and the manifest.
find_program(ICOTOOL_EXE icotool REQUIRED)  # Debian: icoutils

set(_res_dir ${PROJECT_SOURCE_DIR}/desktop/windows)
set(_ico ${CMAKE_BINARY_DIR}/resources/lumora.ico)
set(_pngs)
set(_raw_args)
foreach(size 32 16 24 48 64 256)
  set(png ${PROJECT_SOURCE_DIR}/desktop/icons/window/${size}x${size}.png)
  list(APPEND _pngs ${png})
  list(APPEND _raw_args --raw=${png})
endforeach()
# --raw stores each PNG as it is instead of converting it to a bitmap.
add_custom_command(OUTPUT ${_ico}
  COMMAND ${ICOTOOL_EXE} -c -o ${_ico} ${_raw_args}
  DEPENDS ${_pngs} VERBATIM
  COMMENT "Making the application icon from the window PNGs")

string(REPLACE "." "," LUMORA_VERSION_COMMAS "${LUMORA_VERSION}")
set(LUMORA_ICO ${_ico})
set(LUMORA_MANIFEST ${_res_dir}/lumora.manifest)
configure_file(${_res_dir}/lumora.rc.in ${CMAKE_BINARY_DIR}/resources/lumora.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/resources/lumora.rc PROPERTIES
  OBJECT_DEPENDS "${_ico};${LUMORA_MANIFEST}")

# Gives a target the resources, the GUI subsystem (no console window) and the main thread's
# stack reservation of 1 MiB (mingw's default is 2 MiB).
function(lumora_windows_resources target)
  enable_language(RC)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/lumora.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -Wl,--stack,1048576)
endfunction()
