# The check that configuring makes of the release settings, run on -DKEYS and
# -DRELEASED with `cmake -P`: fails as configuring would, or prints the keys
# the build would carry.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ReleaseSettings.cmake)
tesselctl_check_release_settings("${KEYS}" "${RELEASED}" checked)
message("built in: [${checked}]")
