# The world, web and community servers: written for the tests (tests/support), built once as the
# library brelm_worldcore that the tests and the demo world share. A server file is named here
# only; the tests' own support library takes every other file of tests/support.
set(BRELM_WORLD_SOURCE_NAMES
  test_world
  loopback_listener
  cipher_peer
  local_http
  picture_files
  demo_rooms
  demo_props
  world_props
  community_server
  world_occupants
  wave_maker
  world_lists
  world_console
  world_gift
  world_scripts
  world_web
  world_view
  world_roomedit
  world_peer
  demo_models)

set(BRELM_WORLD_SOURCES)
foreach(name ${BRELM_WORLD_SOURCE_NAMES})
  list(APPEND BRELM_WORLD_SOURCES ${CMAKE_SOURCE_DIR}/tests/support/${name}.cpp)
endforeach()
