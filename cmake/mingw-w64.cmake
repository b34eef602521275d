# Cross build for 64-bit Windows with Debian's MinGW-w64, linked statically so that the programs
# need no DLL beside them. With Qt, Qt's own toolchain file chains to this one.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-base.cmake)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 7 and later: the API set the file layer calls (GetFileInformationByHandleEx and co.).
# _POSIX_THREAD_SAFE_FUNCTIONS: the C library's localtime_r, which the date code calls.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  _POSIX_THREAD_SAFE_FUNCTIONS)
# Through a script that starts a program again when Wine failed to start it (see there).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
