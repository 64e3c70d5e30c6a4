# Cross build for 32-bit Windows with Debian's i686-w64-mingw32 (POSIX thread model, which
# std::thread and std::mutex need). Use with -DVH_CROSS_CORE=ON: only the libraries free of
# Qt, libcurl and SQLite are built, linked statically, and their tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VH_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VH_MINGW_PREFIX}-gcc-posix ${VH_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VH_MINGW_PREFIX}-g++-posix ${VH_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VH_MINGW_PREFIX}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe per program: no MinGW runtime DLLs to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, with the Chinese ANSI code page 936 (GBK) of the Windows the program is
# made for. Wine takes it from a zh_CN locale, which the build machine must have (tools/setup
# generates it): without it Wine could not map non-ASCII file names, so the tests then run with
# Wine's default code page instead.
find_program(VH_WINE NAMES wine)
if(VH_WINE)
  execute_process(COMMAND locale -a OUTPUT_VARIABLE _vh_locales ERROR_QUIET)
  if(_vh_locales MATCHES "zh_CN\\.utf8")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env LC_ALL=zh_CN.UTF-8 VH_EXPECT_ACP=936 WINEDEBUG=-all ${VH_WINE})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${VH_WINE})
  endif()
endif()

# Header-only and source packages of the build machine, packaged for the target.
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/cross/nlohmann_json" CACHE PATH "")
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/cross/GTest" CACHE PATH "")
