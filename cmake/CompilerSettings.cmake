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
  target_compile_options(tesselctl_sanitizers INTERFACE -fsanitize=${TESSELCTL_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(tesselctl_sanitizers INTERFACE -fsanitize=${TESSELCTL_SANITIZE})
endif()
