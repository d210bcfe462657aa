# tesselctl_platform_sources(<variable>): every .cpp file of the calling
# folder that this platform builds. A file ending in _posix.cpp holds the
# calls of POSIX systems and one ending in _windows.cpp those of Windows;
# each is built on its platform only, every other file everywhere.
# scripts/windows/syntax_check.sh compiles the same set for Windows.
function(tesselctl_platform_sources variable)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
