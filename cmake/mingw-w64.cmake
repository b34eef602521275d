# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads variant, which has
# std::thread), linked statically so that the programs need no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KVD_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KVD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KVD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Windows 7 and later: the API set the file layer calls (GetFileInformationByHandleEx and co.).
# _POSIX_THREAD_SAFE_FUNCTIONS: the C library's localtime_r, which the date code calls.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
  _POSIX_THREAD_SAFE_FUNCTIONS)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
