# The WebView2 SDK from its NuGet package, restored at configure time by the .NET SDK's
# ordinary NuGet client into the build tree (never kept in the repository). Defines the
# target lumora::webview2 (the header, our mingw support header, WebView2Loader.dll to link)
# and WEBVIEW2_LOADER_DLL, the DLL that must lie beside the executable.
set(_wv2_project ${PROJECT_SOURCE_DIR}/desktop/framework/src/win32/webview2/restore.csproj)
file(READ ${_wv2_project} _wv2_text)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"([0-9.]+)\"" _ "${_wv2_text}")
set(WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(_wv2_packages ${CMAKE_BINARY_DIR}/nuget)
set(_wv2_root ${_wv2_packages}/microsoft.web.webview2/${WEBVIEW2_VERSION}/build/native)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_wv2_project})

if(NOT EXISTS ${_wv2_root}/include/WebView2.h)
  find_program(DOTNET_EXE dotnet)
  if(NOT DOTNET_EXE)
    message(FATAL_ERROR "The Windows build needs the .NET SDK (dotnet) to restore the NuGet package "
                        "Microsoft.Web.WebView2 ${WEBVIEW2_VERSION}; install it (see scripts/install-deps).")
  endif()
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_VERSION} from NuGet")
  # Restored from a copy in the build tree, so its obj/ folder stays out of the sources.
  file(COPY ${_wv2_project} DESTINATION ${CMAKE_BINARY_DIR}/webview2-restore)
  execute_process(
    COMMAND ${DOTNET_EXE} restore ${CMAKE_BINARY_DIR}/webview2-restore/restore.csproj --packages ${_wv2_packages} --nologo
    RESULT_VARIABLE _wv2_status OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out)
  if(NOT _wv2_status EQUAL 0 OR NOT EXISTS ${_wv2_root}/include/WebView2.h)
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_VERSION} failed:\n${_wv2_out}")
  endif()
endif()

set(WEBVIEW2_LOADER_DLL ${_wv2_root}/x64/WebView2Loader.dll CACHE INTERNAL "WebView2Loader.dll of the SDK")
add_library(lumora_webview2 INTERFACE)
add_library(lumora::webview2 ALIAS lumora_webview2)
# The SDK's header as a system header: its MIDL style is not ours to warn about.
target_include_directories(lumora_webview2 SYSTEM INTERFACE
  ${PROJECT_SOURCE_DIR}/desktop/framework/src/win32/webview2/support ${_wv2_root}/include)
# mingw's linker takes the DLL itself as the import library.
target_link_libraries(lumora_webview2 INTERFACE ${WEBVIEW2_LOADER_DLL})
