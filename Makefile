# The README's two commands are ./run.sh and ./test.sh: they install what is missing
# (make included) and then run the targets `run` and `test` below.
PRESET ?= dev

.PHONY: all deps build app run demo screenshots package test test-asan test-tsan test-windows bench fuzz format clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

# The program alone (with the simulated terminal, which the demo runs), optimised as the
# package is: only the packages it needs, none of the tests' targets.
app:
	scripts/install-deps program
	cmake --preset app >/dev/null
	cmake --build --preset app

# The tool finds the adb tool at tool/linux/adb of its working directory: Debian's.
run: app
	mkdir -p tool/linux && ln -sfn "$$(command -v adb)" tool/linux/adb
	build/app/campus-device-manager

# The tool on this display with its simulated school in a private network (any user:
# root only to install what is missing).
demo:
	scripts/install-deps demo
	$(MAKE) app
	scripts/demo build/app

screenshots: build
	scripts/screenshots build/$(PRESET)

# campus-device-manager_<version>_amd64.deb in the top folder, from the release build.
package: deps
	$(MAKE) build PRESET=release
	rm -rf build/release/package
	cd build/release && cpack --config CPackConfig.cmake -B package
	cp build/release/package/*.deb .

# Every test, in the dev build (under UndefinedBehaviorSanitizer) and again under
# AddressSanitizer and under ThreadSanitizer; then the Windows core's under Wine. Each
# build after the first is made while the suite before it runs, at the lowest priority
# (scripts/test-all).
test: deps
	scripts/test-all

# The Windows core cross-compiled with mingw-w64 (the libraries Debian has no Windows
# build of are built from Debian's sources first, once), its tests run under Wine.
test-windows: deps
	scripts/windows-deps build/windows-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows
	scripts/wine-tests build/windows -j 2 --timeout 300

test-asan:
	$(MAKE) build PRESET=asan
	ctest --preset asan

test-tsan:
	$(MAKE) build PRESET=tsan
	ctest --preset tsan

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	bench/discovery_bench.sh build/release
	bench/channel_bench.sh build/release
	bench/adb_bench.sh build/release
	bench/download_bench.sh build/release
	bench/ui_bench.sh build/release
	bench/deploy_bench.sh build/release
	bench/mdns_flood_bench.sh build/release
	bench/growth_bench.sh build/release
	bench/batch_bench.sh build/release
	bench/status_bench.sh build/release
	bench/fleet_bench.sh build/release
	bench/scan_bench.sh build/release
	bench/health_bench.sh build/release
	bench/screen_bench.sh build/release
	bench/one_step_bench.sh build/release
	bench/shared_sync_bench.sh build/release
	bench/school_day.sh build/release
	bench/school_soak.sh build/release

# FUZZ_SECONDS of libFuzzer on each target (every fuzz/*_fuzz.cpp), starting from its
# corpus
FUZZ_SECONDS ?= 600
FUZZ_TARGETS := $(sort $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*_fuzz.cpp)))
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/work/$$target && \
	  build/fuzz/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	    build/fuzz/work/$$target fuzz/corpus/$$target || exit 1; \
	done

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
