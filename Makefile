# make run   install what is missing, build, start the tool
# make test  install what is missing, build, run every test
PRESET ?= dev

.PHONY: all deps build run test test-asan test-tsan format clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

run: build
	build/$(PRESET)/campus-device-manager

test: build
	ctest --preset $(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

test-tsan:
	$(MAKE) test PRESET=tsan

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
