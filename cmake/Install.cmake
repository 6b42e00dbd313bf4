# The install step: `cmake --install BUILD --prefix P` (or `make install PREFIX=P`) puts the
# programs in P/bin, the application's bundle in P/share/gridal/bundle, the map's tile pyramids
# beside it in P/share/gridal, and the desktop entry and icon where desktop environments look.
# The installed program finds its bundle from its own folder, so the prefix may move.
#
# Components: "gridal" (programs, bundle, desktop entry) and "gridal-tiles" (the pyramids, which
# `make tiles` makes in the checkout's build/ folder; thousands of files).
include(GNUInstallDirs)

set(GRIDAL_TILES_DIR "${PROJECT_SOURCE_DIR}/build" CACHE PATH
    "The folder holding chart-data/, chart-tiles/ and world-tiles/ (made by make tiles), installed with the program")

install(TARGETS gridal-app gridal-render gridal-chart-tiles gridal-world-tiles gridal-height-tiles gridal-samples
                gridal-feature-blob gridal-pano-tiles gridal-cloud-tiles
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gridal)

# The bundle as shipped, but for its settings: the checkout's settings find the tiles in the
# checkout's build/ folder, the installed ones beside the bundle.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/bundle/ DESTINATION ${CMAKE_INSTALL_DATADIR}/gridal/bundle
        COMPONENT gridal PATTERN AppSettings.plist EXCLUDE)
install(CODE "set(GRIDAL_SETTINGS_SOURCE \"${PROJECT_SOURCE_DIR}/app/bundle/AppSettings.plist\")
              set(GRIDAL_SETTINGS_TARGET \"${CMAKE_INSTALL_DATADIR}/gridal/bundle/AppSettings.plist\")"
        COMPONENT gridal)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallSettings.cmake COMPONENT gridal)

install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/gridal-app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT gridal)
install(FILES ${PROJECT_SOURCE_DIR}/app/desktop/gridal-app.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gridal)

install(CODE "set(GRIDAL_TILES_SOURCE \"${GRIDAL_TILES_DIR}\")
              set(GRIDAL_TILES_TARGET \"${CMAKE_INSTALL_DATADIR}/gridal\")"
        COMPONENT gridal-tiles)
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallTiles.cmake COMPONENT gridal-tiles)
