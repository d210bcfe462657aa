# The check of the release settings (TESSELCTL_UPDATE_PUBLIC_KEYS,
# TESSELCTL_RELEASE_TIME) that tesselctl_release() in CMakeLists.txt makes of
# every release set. Kept apart, with no target of its own, so that
# tests/updater runs it with `cmake -P` on settings that must not configure.

# The key texts of the points of order 1, 2, 4 and 8, canonical and not
# (src/updater/ed25519.cpp keeps the same list): with any of them listed,
# signatures made without a private key would verify.
set(TESSELCTL_SMALL_ORDER_KEYS
  "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" "AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="
  "7v///////////////////////////////////////38=" "7v////////////////////////////////////////8="
  "7P///////////////////////////////////////38=" "7P////////////////////////////////////////8="
  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAIA="
  "7f///////////////////////////////////////38=" "7f////////////////////////////////////////8="
  "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/AU=" "JuiVj8KyJ7BFw/SJ8u+Y8NXfrAXTxjM5sTgCiG1T/IU="
  "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA3o=" "xxdqcD1N2E+6PAt2DRBnDyogU/osOczGTsf9d5KsA/o=")

# Checks `keys` (separated by commas or semicolons, spaces around each
# ignored) and `released`, and sets `out_keys` to the keys separated by
# commas, as the build carries them. A key is refused unless it is the one
# base64 text of 32 bytes (43 characters and "=") and no point of small
# order; a setting that is not empty must hold a key; a release time must be
# a real instant in the form YYYY-MM-DDTHH:MM:SSZ; and keys need a release
# time, without which an update could go back to any older signed release.
function(tesselctl_check_release_settings keys released out_keys)
  string(REPLACE "," ";" given "${keys}")
  set(checked "")
  foreach(key IN LISTS given)
    string(STRIP "${key}" key)
    if(key STREQUAL "")
      continue()
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "release key \"${key}\" is not the base64 text of an Ed25519 public key "
        "(44 characters, as scripts/release_public_key.sh prints it)")
    endif()
    if(key IN_LIST TESSELCTL_SMALL_ORDER_KEYS)
      message(FATAL_ERROR "release key \"${key}\" is a point of small order, for which signatures can be made "
        "without any private key")
    endif()
    list(APPEND checked "${key}")
  endforeach()
  if(checked STREQUAL "" AND NOT keys STREQUAL "")
    message(FATAL_ERROR "the release keys \"${keys}\" hold no key: leave TESSELCTL_UPDATE_PUBLIC_KEYS empty "
      "for a build without release keys")
  endif()

  if(NOT released STREQUAL "")
    if(NOT released MATCHES
       "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])T([0-9][0-9]):([0-9][0-9]):([0-9][0-9])Z$")
      message(FATAL_ERROR "release time \"${released}\" is not of the form YYYY-MM-DDTHH:MM:SSZ")
    endif()
    set(year ${CMAKE_MATCH_1})
    set(month ${CMAKE_MATCH_2})
    set(day ${CMAKE_MATCH_3})
    set(hour ${CMAKE_MATCH_4})
    set(minute ${CMAKE_MATCH_5})
    set(second ${CMAKE_MATCH_6})
    set(last 0)
    if(month GREATER_EQUAL 1 AND month LESS_EQUAL 12)
      set(days 31 28 31 30 31 30 31 31 30 31 30 31)
      math(EXPR index "${month} - 1")
      list(GET days ${index} last)
      math(EXPR by4 "${year} % 4")
      math(EXPR by100 "${year} % 100")
      math(EXPR by400 "${year} % 400")
      if(month EQUAL 2 AND ((by4 EQUAL 0 AND NOT by100 EQUAL 0) OR by400 EQUAL 0))
        set(last 29)
      endif()
    endif()
    if(day LESS 1 OR day GREATER last)
      message(FATAL_ERROR "release time \"${released}\" names a day that does not exist")
    endif()
    if(hour GREATER 23 OR minute GREATER 59 OR second GREATER 59)
      message(FATAL_ERROR "release time \"${released}\" names a time of day that does not exist")
    endif()
  endif()
  if(NOT checked STREQUAL "" AND released STREQUAL "")
    message(FATAL_ERROR "release keys need a release time (TESSELCTL_RELEASE_TIME; scripts/release.sh sets it)")
  endif()
  string(REPLACE ";" "," joined "${checked}")
  set(${out_keys} "${joined}" PARENT_SCOPE)
endfunction()
