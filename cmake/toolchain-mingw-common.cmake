# Shared part of the Windows cross toolchains (toolchain-mingw-<arch>.cmake set
# TESSELCTL_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then include this file).
# Debian's mingw-w64 compilers come in a -win32 and a -posix flavour; only the
# -posix libstdc++ has std::thread, std::mutex and std::condition_variable,
# which gRPC, abseil and our own code use.
#
# TESSELCTL_WIN_DEPS is the prefix that scripts/windows/deps.sh fills with the
# static libraries (default: <root>/<arch>, where <root> is
# TESSELCTL_WIN_DEPS_ROOT or else tesselctl/win-deps in the user's cache
# folder, as in scripts/lib.sh); it is searched together
# with Debian's mingw sysroot (/usr/<triple>, which holds zlib), and nothing
# of the build machine's own /usr is searched for headers or libraries.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TESSELCTL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSELCTL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSELCTL_MINGW_TRIPLE}-windres)

if(NOT TESSELCTL_WIN_DEPS)
  if(DEFINED ENV{TESSELCTL_WIN_DEPS})
    set(TESSELCTL_WIN_DEPS "$ENV{TESSELCTL_WIN_DEPS}")
  elseif(NOT "$ENV{TESSELCTL_WIN_DEPS_ROOT}" STREQUAL "")
    set(TESSELCTL_WIN_DEPS "$ENV{TESSELCTL_WIN_DEPS_ROOT}/${CMAKE_SYSTEM_PROCESSOR}")
  elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(TESSELCTL_WIN_DEPS "$ENV{XDG_CACHE_HOME}/tesselctl/win-deps/${CMAKE_SYSTEM_PROCESSOR}")
  else()
    set(TESSELCTL_WIN_DEPS "$ENV{HOME}/.cache/tesselctl/win-deps/${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
set(TESSELCTL_WIN_DEPS "${TESSELCTL_WIN_DEPS}" CACHE PATH "prefix of the Windows dependency build (scripts/windows/deps.sh)")
# try_compile projects read this file again; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSELCTL_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSELCTL_MINGW_TRIPLE} ${TESSELCTL_WIN_DEPS})
list(APPEND CMAKE_PREFIX_PATH ${TESSELCTL_WIN_DEPS})
# Programs (protoc, grpc_cpp_plugin, perl, python3) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: every library static, so that the program
# needs only DLLs that Windows itself ships (no libstdc++-6.dll,
# libgcc_s_*.dll or libwinpthread-1.dll next to it). The find modules are told
# to pick static archives where both kinds are installed (zlib from Debian's
# libz-mingw-w64-dev comes with its DLL import library too).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS ON)
set(Protobuf_USE_STATIC_LIBS ON)
