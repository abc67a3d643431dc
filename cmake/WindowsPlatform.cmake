# The Windows cross build: every *_windows.cpp file with the portable code it needs, as one
# static library, and the platform layer's test binary, run under Wine. Only the C++ library,
# the Windows API and header-only libraries (JSON, Boost's networking for the DevTools
# WebSocket) are used here; the code that needs other libraries (meshes, images, archives, the
# HTTP library, the crypto library's hash of the device identifier) is not part of this build.

# Header-only libraries of the build machine, without its C library's headers: a folder that
# holds only links to them goes on the include path.
set(tessivar_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${tessivar_host_headers})
foreach(dir IN ITEMS nlohmann boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} not found: run scripts/install-deps")
  endif()
  if(NOT EXISTS ${tessivar_host_headers}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${tessivar_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

# Programs carry their C++ runtime, so that Wine needs no MinGW libraries beside them.
add_link_options(-static)

set(tessivar_windows_sources
  # 1 core: the system calls and what is built on them.
  src/core/base/control.cpp
  src/core/base/error.cpp
  src/core/base/file.cpp
  src/core/json/json.cpp
  src/core/base/num.cpp
  src/core/base/parallel.cpp
  src/core/base/task.cpp
  src/core/os/os_windows.cpp
  src/core/base/mapped_windows.cpp
  src/core/os/threads_windows.cpp
  src/core/mlog/mlog.cpp
  # 2 records: host information and the host's addresses.
  src/records/host/host.cpp
  src/records/host/system.cpp
  src/records/host/host_windows.cpp
  src/records/discovery/discovery.cpp
  src/records/discovery/discovery_windows.cpp
  # 7 printers: the discovery socket.
  src/printers/udp/udp_windows.cpp
  # 8 web: server sockets, temporary folder, browser process and window, shortcut.
  src/web/server/tcp_windows.cpp
  src/web/setup/tempfiles.cpp
  src/web/setup/tempdir_windows.cpp
  src/web/setup/instance_windows.cpp
  src/web/devtools/process.cpp
  src/web/devtools/process_windows.cpp
  src/web/devtools/devtools.cpp
  src/web/devtools/websocket.cpp
  src/web/appwindow/appwindow.cpp
  src/web/appwindow/appwindow_windows.cpp
  src/web/app/shortcut.cpp
  src/web/app/shortcut_windows.cpp
)
# Every platform file of Windows is in the list: a new one must be added here.
file(GLOB_RECURSE tessivar_all_windows RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*_windows.cpp)
foreach(f IN LISTS tessivar_all_windows)
  if(NOT f IN_LIST tessivar_windows_sources)
    message(FATAL_ERROR "${f} is not in the Windows cross build (cmake/WindowsPlatform.cmake)")
  endif()
endforeach()

add_library(tessivar_windows STATIC ${tessivar_windows_sources})
target_include_directories(tessivar_windows PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(tessivar_windows SYSTEM PUBLIC ${tessivar_host_headers})
# Unicode Win32 names by default; the files call the A and W forms by name where it matters.
target_compile_definitions(tessivar_windows PUBLIC _WIN32_WINNT=0x0A00 WINVER=0x0A00)
# Winsock, with its extensions for Asio; the IP helper for the interface list; COM and the shell
# for the shortcut.
target_link_libraries(tessivar_windows PUBLIC ws2_32 mswsock iphlpapi ole32 oleaut32 uuid shell32)
find_package(Threads REQUIRED)
target_link_libraries(tessivar_windows PUBLIC Threads::Threads)

if(TESSIVAR_TESTS)
  enable_testing()
  # Debian ships GoogleTest as sources only for other targets: it is built here from them.
  set(TESSIVAR_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (package googletest)")
  if(NOT EXISTS ${TESSIVAR_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "${TESSIVAR_GTEST_SOURCE} not found: run scripts/install-deps")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TESSIVAR_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Our warnings are not GoogleTest's to mend.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  add_subdirectory(tests/windows)
endif()
