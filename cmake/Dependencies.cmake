# Every third-party library comes from Debian's packages (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
if(NOT WIN32)
  # The tests' HTTP servers; the Windows build has no tests.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()

find_program(PROTOC_EXECUTABLE protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# gRPC's C++ library itself calls nothing of protobuf, yet its package hands
# the full runtime to every user. Generated code links the runtime it was
# generated for (proto/CMakeLists.txt): the program only the lite one.
if(NOT TARGET protobuf::libprotobuf-lite)
  message(FATAL_ERROR "protobuf's lite runtime (libprotobuf-lite) was not found")
endif()
get_target_property(_grpcpp_links gRPC::grpc++ INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM _grpcpp_links protobuf::libprotobuf)
set_target_properties(gRPC::grpc++ PROPERTIES INTERFACE_LINK_LIBRARIES "${_grpcpp_links}")

if(WIN32)
  # Windows has no dlopen: libcurl is linked statically, through the
  # CURL::libcurl target of curl's own package (scripts/windows/deps.sh),
  # which also brings CURL_STATICLIB. FindCURL leaves CURL_INCLUDE_DIRS empty
  # when it hands over to that package.
  get_target_property(CURL_INCLUDE_DIRS CURL::libcurl INTERFACE_INCLUDE_DIRECTORIES)
endif()

# Start-up time: the program would load some eighty shared objects if every
# C++ library were linked dynamically. With TESSELCTL_STATIC_DEPS the imported
# targets of gRPC, abseil, protobuf, re2, c-ares, upb, yaml-cpp, OpenSSL and
# zlib are pointed at Debian's static archives instead; the dependency graph
# the packages' CMake files describe stays as it is.
option(TESSELCTL_STATIC_DEPS "link the C++ libraries, OpenSSL and zlib from static archives" ON)

function(tesselctl_prefer_static target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_property(seen GLOBAL PROPERTY TESSELCTL_STATIC_SEEN)
  if(target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TESSELCTL_STATIC_SEEN ${target})
  get_target_property(imported ${target} IMPORTED)
  if(NOT imported)
    return()
  endif()
  get_target_property(alias ${target} ALIASED_TARGET)
  if(alias)
    tesselctl_prefer_static(${alias})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                 IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_DEBUG IMPORTED_LOCATION_NOCONFIG)
      get_target_property(location ${target} ${prop})
      # Two steps: CMAKE_MATCH_1 is only set once MATCHES has run.
      if(location MATCHES "^(.*)\\.so(\\.[0-9.]+)?$")
        set(archive "${CMAKE_MATCH_1}.a")
        if(EXISTS "${archive}")
          set_target_properties(${target} PROPERTIES ${prop} "${archive}")
        endif()
      endif()
    endforeach()
  endif()
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  if(deps)
    # Some find modules (re2's) hand over pkg-config's "-lname" words.
    set(rewritten)
    foreach(dep IN LISTS deps)
      if(dep MATCHES "^-l(.+)$")
        set(lib "${CMAKE_MATCH_1}")
        if(NOT lib MATCHES "^(m|dl|rt|pthread|c)$")
          find_library(TESSELCTL_STATIC_${lib} NAMES lib${lib}.a)
          if(TESSELCTL_STATIC_${lib})
            set(dep ${TESSELCTL_STATIC_${lib}})
          endif()
        endif()
      endif()
      list(APPEND rewritten ${dep})
      tesselctl_prefer_static(${dep})
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${rewritten}")
  endif()
endfunction()

if(TESSELCTL_STATIC_DEPS)
  foreach(t gRPC::grpc++ protobuf::libprotobuf protobuf::libprotobuf-lite yaml-cpp OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
    tesselctl_prefer_static(${t})
  endforeach()
  # OpenSSL's static archive needs these when linked on its own.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS})
  add_link_options(-static-libstdc++ -static-libgcc)
  # A static program carries some 36,000 relative relocations; packed (RELR)
  # and with unused sections dropped, the loader touches far fewer pages.
  include(CheckLinkerFlag)
  foreach(flag -Wl,--gc-sections -Wl,-z,pack-relative-relocs)
    string(MAKE_C_IDENTIFIER "TESSELCTL_LD${flag}" var)
    check_linker_flag(CXX "${flag}" ${var})
    if(${var})
      add_link_options(${flag})
    endif()
  endforeach()
endif()
