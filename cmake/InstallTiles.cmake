# Install-time: the tile pyramids copied with `cp -a`, which keeps the chart's hard links (a tile
# of one colour is one shared file) and says nothing per file.
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${GRIDAL_TILES_TARGET}")
foreach(pyramid chart-data chart-tiles world-tiles)
  if(NOT IS_DIRECTORY "${GRIDAL_TILES_SOURCE}/${pyramid}")
    message(WARNING "${GRIDAL_TILES_SOURCE}/${pyramid} is not made yet (make tiles): the installed map types "
                    "that read it stay empty until it is made and installed")
    continue()
  endif()
  message(STATUS "Installing: ${target}/${pyramid}")
  file(REMOVE_RECURSE "${target}/${pyramid}")
  file(MAKE_DIRECTORY "${target}")
  execute_process(COMMAND cp -a "${GRIDAL_TILES_SOURCE}/${pyramid}" "${target}/${pyramid}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot copy ${GRIDAL_TILES_SOURCE}/${pyramid} to ${target}")
  endif()
endforeach()
