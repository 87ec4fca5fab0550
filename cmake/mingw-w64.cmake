# Cross-building for 64-bit Windows with mingw-w64 (its POSIX-threads
# compilers, so that std::thread and std::mutex work). Libraries built for
# Windows by scripts/windows live in ZORVATH_WINDOWS_DEPS; programs are linked
# statically, so that a test program runs under Wine with nothing beside it.
# Programs run during the build and the tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORVATH_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORVATH_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVATH_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVATH_MINGW_HOST}-windres)

# Kept for the compiler checks, which read this file again in a tree of
# their own.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZORVATH_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVATH_MINGW_HOST})
if(ZORVATH_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZORVATH_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${ZORVATH_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(ZORVATH_WINE NAMES wine)
if(ZORVATH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVATH_WINE})
endif()
