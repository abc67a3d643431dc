# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (g++-mingw-w64-x86-64-posix).
# The posix flavour is the one with std::thread, std::mutex and std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSIVAR_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TESSIVAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIVAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIVAR_MINGW_TRIPLE}-windres)

# Headers and libraries come from the MinGW-w64 tree only, never from the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSIVAR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (ctest and gtest discovery go through it).
find_program(TESSIVAR_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TESSIVAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESSIVAR_WINE})
endif()
