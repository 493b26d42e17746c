# The Windows target's libraries, from what Debian ships for the build machine:
# - nlohmann-json, fmt and spdlog as headers (fmt and spdlog header-only, spdlog on the
#   external fmt as Debian configures it). Only their header folders are made visible to the
#   cross compiler, never the rest of /usr/include, whose glibc headers would shadow mingw's.
# - GoogleTest built for the target from Debian's sources (/usr/src/googletest).
set(LUMORA_DEBIAN_INCLUDE /usr/include CACHE PATH "Where Debian's header-only libraries live")
set(lumora_headers ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${lumora_headers})
foreach(dir nlohmann fmt spdlog)
  if(NOT EXISTS ${LUMORA_DEBIAN_INCLUDE}/${dir})
    message(FATAL_ERROR "${LUMORA_DEBIAN_INCLUDE}/${dir} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK ${LUMORA_DEBIAN_INCLUDE}/${dir} ${lumora_headers}/${dir} SYMBOLIC)
endforeach()

add_library(lumora_nlohmann_json INTERFACE)
target_include_directories(lumora_nlohmann_json SYSTEM INTERFACE ${lumora_headers})
add_library(nlohmann_json::nlohmann_json ALIAS lumora_nlohmann_json)

add_library(lumora_fmt INTERFACE)
target_include_directories(lumora_fmt SYSTEM INTERFACE ${lumora_headers})
target_compile_definitions(lumora_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS lumora_fmt)

add_library(lumora_spdlog INTERFACE)
target_compile_definitions(lumora_spdlog INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_HEADER_ONLY)
target_link_libraries(lumora_spdlog INTERFACE lumora_fmt)
add_library(spdlog::spdlog ALIAS lumora_spdlog)

set(LUMORA_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
macro(lumora_windows_gtest)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LUMORA_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gtest)  # newer GoogleTest releases name them so themselves
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
endmacro()
