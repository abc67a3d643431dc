# tessivar_subsystem(<target> DEPS <libs...>)
# Builds every .cpp below the calling folder into one static library that links DEPS publicly and
# puts src/ on its users' include path; a folder without sources gives an interface library.
# Files named *_windows.cpp and *_macos.cpp are the other platforms' glue and are not built here:
# this build targets Linux, so the *_linux.cpp files and the shared *_posix.hpp headers are the
# platform code compiled here. The Windows files are built by the cross build of the windows
# preset (cmake/WindowsPlatform.cmake).
function(tessivar_subsystem target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(windows|macos)\\.cpp$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tessivar_tests(<name> DEPS <libs...>): one GoogleTest binary from every *_test.cpp below
# the calling folder (and tests/common/process_tasks.cpp, which joins the process's background
# tasks after the last test), with TESSIVAR_TEST_DATA naming tests/data; nothing when there is none. Each
# test case becomes its own ctest test (discovered after the build), run with
# TESSIVAR_TEST_ENVIRONMENT when the build sets one.
function(tessivar_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_SOURCE_DIR}/tests/common/process_tasks.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE TESSIVAR_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  set(props TIMEOUT 600)
  if(TESSIVAR_TEST_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${TESSIVAR_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
