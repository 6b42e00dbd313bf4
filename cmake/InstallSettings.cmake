# Install-time: the bundle's settings with the tile folders found beside the bundle
# (%{BUNDLE}/../chart-tiles, the shoreline in %{BUNDLE}/../chart-data) in place of the checkout's build/ folder.
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${GRIDAL_SETTINGS_TARGET}")
file(READ "${GRIDAL_SETTINGS_SOURCE}" settings)
string(REPLACE "%{BUNDLE}/../../build/" "%{BUNDLE}/../" settings "${settings}")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${settings}")
