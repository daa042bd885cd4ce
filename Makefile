# Thin wrapper over CMake; every target first installs what the machine lacks.
PRESET ?= default
# Each preset's binary folder (CMakePresets.json): ci shares build/ with default.
BUILD  := $(or $(filter build-debug build-asan,build-$(PRESET)),build)
JOBS   ?= $(shell nproc)

.PHONY: deps build run test bench asan format clean

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@$(BUILD)/app/flashldr-sim $(ARGS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

bench: build
	@$(BUILD)/bench/flashldr-bench $(ARGS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan
