# Cross-compiling for 32-bit Windows (i686) with Debian's mingw-w64 compilers:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake [-DTESSELCTL_WIN_DEPS=<prefix>] ...
# scripts/windows/build.sh i686 does this for the program.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSELCTL_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
