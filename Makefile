# Thin wrapper: every target installs what it needs, then calls CMake.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: asan test run tsan bench fuzz deps clean

deps:
	bash scripts/install-deps.sh

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (make asan), then every test.
asan: deps
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DGRIDAL_SANITIZE=address,undefined
	cmake --build build/asan -j $(JOBS)

test: asan
	cd build/asan && ctest --output-on-failure -j $(JOBS)

# The render tool on an example script (another one with SCRIPT=path, options of the render tool
# with RENDER_OPTIONS="--size 256x256 ..."); the last frame is saved as a PNG (another file with
# SHOT=path). A script that moves the clock with "advance" runs on the manual clock. The data the
# examples read is made here when missing by scripts/example-data.sh (the tile pyramid cut from
# Debian's whole-earth picture, the geoid's height tiles, the sample models, the feature blob,
# the panoramas and the point cloud, all below build/), as are the chart's shoreline and tiles.
SCRIPT ?= examples/world-map.txt
SHOT ?= build/world-map.png
WORLD_PICTURE := /usr/share/xplanet/images/earth.jpg
RENDER_OPTIONS ?=
WORLD_TILES := build/world-tiles
CUT_WORLD_TILES = test -f $(WORLD_TILES)/3/7/7.png || ./build/release/tools/gridal-world-tiles --image $(WORLD_PICTURE) --out $(WORLD_TILES) --levels 3
# The shoreline file the chart is painted from (the GSHHG shoreline extracted through GMT once,
# about a minute), and the chart's pyramids of the home waters (chart, standard map, hybrid
# lines) painted from it as a warm cache, made once: a run cut short leaves only the .partial
# folder, made again next time; a pyramid painted before the shoreline file (without its mark)
# is painted again. Elsewhere the application paints its chart tiles on demand.
SHORE_FILE := build/chart-data/shoreline.bin
CHART_TILES := build/chart-tiles
CHART_TILES_MARK := $(CHART_TILES)/painted-from-shoreline-file
MAKE_CHART_TILES = { test -f $(SHORE_FILE) || { echo "extracting the shoreline into $(SHORE_FILE) (first run only, about a minute)" && \
	./build/release/tools/gridal-chart-tiles --write-shore $(SHORE_FILE); }; } && \
	{ test -f $(CHART_TILES_MARK) || { echo "making the chart tiles in $(CHART_TILES) (first run only, about a minute)" && \
	rm -rf $(CHART_TILES).partial && ./build/release/tools/gridal-chart-tiles --shore $(SHORE_FILE) --out $(CHART_TILES).partial && \
	touch $(CHART_TILES).partial/$(notdir $(CHART_TILES_MARK)) && rm -rf $(CHART_TILES) && mv $(CHART_TILES).partial $(CHART_TILES); }; }
run: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDAL_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target gridal-render gridal-world-tiles gridal-height-tiles gridal-samples gridal-chart-tiles \
		gridal-feature-blob gridal-pano-tiles gridal-cloud-tiles
	$(CUT_WORLD_TILES)
	$(MAKE_CHART_TILES)
	scripts/example-data.sh build/release/tools build
	./build/release/tools/gridal-render $(RENDER_OPTIONS) --script $(SCRIPT) --screenshot $(SHOT)
	@echo "frame saved as $(SHOT)"

# The application in a window on the display, as its user meets it: the user's own home folder
# (a first start shows the permissions guide), nothing answered for them; without a display it
# says so and stops. The shipped settings' map types read the chart tiles in build/chart-tiles
# and the world tiles in build/world-tiles (found from the bundle's folder, whatever the working
# folder), made here when missing. `make app-demo` (or `make app APP_SCRIPT=path`) runs a script
# first in a home folder of its own, build/app-demo-home, made afresh each time: the window's
# demonstration, examples/app/desktop.txt, answers the guide of a fresh home, draws a pin and a
# route line and writes build/window.png (it runs in build/).
.PHONY: app app-demo app-build
APP_SCRIPT ?=
APP_DEMO_SCRIPT := examples/app/desktop.txt
APP_DEMO_HOME := $(CURDIR)/build/app-demo-home
app-build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDAL_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target gridal-app gridal-world-tiles gridal-chart-tiles
	$(CUT_WORLD_TILES)
	$(MAKE_CHART_TILES)
app: app-build
	$(if $(APP_SCRIPT),rm -rf $(APP_DEMO_HOME))
	cd build && $(CURDIR)/build/release/tools/gridal-app/gridal-app \
		$(if $(APP_SCRIPT),--home $(APP_DEMO_HOME) --script $(abspath $(APP_SCRIPT)))
app-demo: app-build
	rm -rf $(APP_DEMO_HOME)
	cd build && $(CURDIR)/build/release/tools/gridal-app/gridal-app --home $(APP_DEMO_HOME) --script $(abspath $(APP_DEMO_SCRIPT))

# Only the map's tile pyramids (the application's map types), made when missing.
.PHONY: tiles
tiles: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRIDAL_BUILD_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target gridal-world-tiles gridal-chart-tiles
	$(CUT_WORLD_TILES)
	$(MAKE_CHART_TILES)

# The programs, the application's bundle, the tile pyramids, a desktop entry and an icon
# installed under PREFIX (bin/, share/gridal/, share/applications/, share/icons/). The programs
# are installed stripped: their debug information stays in build/release.
.PHONY: install
PREFIX ?= /usr/local
install: tiles
	cmake --build build/release -j $(JOBS)
	cmake --install build/release --prefix $(PREFIX) --strip

# ThreadSanitizer build of the threaded tests.
TSAN_TESTS := test_threading test_foundation test_resource test_cache test_sources test_telemetry test_mapobject
TSAN_TESTS += test_app_threads
TSAN_TESTS += test_download_session test_app_offline_downloads
TSAN_TESTS += test_map_tile_reload
TSAN_TESTS += test_app_operation_queue
TSAN_TESTS += test_terrain_walk
TSAN_TESTS += test_features_icon_load
TSAN_TESTS += test_pano
TSAN_TESTS += test_compositing
# The GL device under Mesa (whose shader compiler's locks tests/tsan.supp names).
TSAN_TESTS += test_render
# A GL context made on a thread of its own, and the engine started before it comes.
TSAN_TESTS += test_platform test_startup
tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DGRIDAL_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L '^($(subst $() ,|,$(TSAN_TESTS)))$$'


bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DGRIDAL_BUILD_TESTS=OFF -DGRIDAL_BUILD_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do $$b; done

# libFuzzer targets (clang), each run for FUZZ_SECONDS whatever the others find, its log in
# build/fuzz/logs and its findings in build/fuzz/findings; at the end a table of each target's
# inputs, inputs per second and findings, and a failure when anything was found. Never part of
# the test run.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := decode font cache_index archive configuration execute wms_capabilities wmts_capabilities find_oblique
FUZZ_TARGETS += feature_blob
FUZZ_TARGETS += tile3dv2
FUZZ_TARGETS += osgb
FUZZ_TARGETS += obj point_cloud model_blob
FUZZ_TARGETS += cloud_point_replies
FUZZ_TARGETS += value_objects
FUZZ_TARGETS += object_blob
FUZZ_TARGETS += ais_answer
FUZZ_TARGETS += weather_answer
FUZZ_TARGETS += parametric_tree
FUZZ_TARGETS += parametric_leaf
FUZZ_TARGETS += parametric_elements
FUZZ_TARGETS += parametric_index meta_archive
FUZZ_TARGETS += terrain_tiles
FUZZ_TARGETS += tile_sources
FUZZ_TARGETS += pano_description pano_navigation
FUZZ_TARGETS += dynamic_mesh_arrays
FUZZ_TARGETS += lccf talvo_cells
FUZZ_TARGETS += cyclomedia_wfs
FUZZ_TARGETS += property_list defaults track_file resume_data search_suggestions map_version
FUZZ_TARGETS += tile_size map_tiles permanent_cache_index local_map_archive search_answer offline_file_check
FUZZ_TARGETS += settings_copy shoreline gpsd_reports parametric_owner render_script app_script
fuzz:
	bash scripts/install-deps.sh clang
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DGRIDAL_SANITIZE=address,undefined -DGRIDAL_BUILD_TESTS=OFF -DGRIDAL_BUILD_FUZZ=ON
	cmake --build build/fuzz -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	bash scripts/fuzz-run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build
