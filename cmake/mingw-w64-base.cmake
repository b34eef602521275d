# The MinGW-w64 cross compilers alone (the POSIX-threads variant, which has std::thread): the
# toolchain Qt for Windows is built with (scripts/build-qt-windows.sh), without our programs'
# definitions, which Qt's own sources must not see.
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
