# Our own targets link these; generated and third-party code does not.
add_library(tesselctl_warnings INTERFACE)
target_compile_options(tesselctl_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(TESSELCTL_WERROR)
  target_compile_options(tesselctl_warnings INTERFACE -Werror)
endif()

add_library(tesselctl_sanitizers INTERFACE)
if(TESSELCTL_SANITIZE)
  # Any finding ends the process, so that a test cannot pass over it.
  target_compile_options(tesselctl_sanitizers INTERFACE -fsanitize=${TESSELCTL_SANITIZE} -fno-omit-frame-pointer
    -fno-sanitize-recover=all)
  target_link_options(tesselctl_sanitizers INTERFACE -fsanitize=${TESSELCTL_SANITIZE})
  if(TESSELCTL_SANITIZE MATCHES "address|leak")
    target_sources(tesselctl_sanitizers INTERFACE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  endif()
endif()
