# Cross-compiling for 64-bit Windows (x86_64) with Debian's mingw-w64 compilers:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake [-DTESSELCTL_WIN_DEPS=<prefix>] ...
# scripts/windows/build.sh x86_64 does this for the program.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSELCTL_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
