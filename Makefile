# Thin wrapper over CMake; every target first installs what the machine lacks.
PRESET ?= default
# Each preset's binary folder (CMakePresets.json): ci shares build/ with default.
BUILD  := $(or $(filter build-debug build-asan,build-$(PRESET)),build)
JOBS   ?= $(shell nproc)

.PHONY: deps build run shell test bench campaign asan format clean floppy pictures

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@$(BUILD)/app/flashldr-sim $(ARGS)

# A shell with flashldr-sim and flashldr-campaign on its PATH, for the README's commands.
shell: build
	@echo "make shell: flashldr-sim and flashldr-campaign are on this shell's PATH; exit leaves it."
	@PATH="$(CURDIR)/$(BUILD)/app:$(CURDIR)/$(BUILD)/bench:$$PATH" $${SHELL:-/bin/sh}

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# build/FLASHLDR.IMG, a 1.44 MB floppy image; BIOS=path puts that image on it as ZL_TRVNX.BIO.
floppy: build
	@scripts/make-floppy $(BUILD)/FLASHLDR.IMG $(BUILD)/FLASHLDR.EXE $(if $(BIOS),"$(BIOS)")

# docs/*.png, the README's pictures of the DOS screen.
pictures: build
	@scripts/make-pictures $(BUILD)/app/flashldr-sim docs

bench: build
	@$(BUILD)/bench/flashldr-bench $(ARGS)

# The whole fault campaign on both backends; ARGS='--backend native --seed 7' and the like.
campaign: build
	@$(BUILD)/bench/flashldr-campaign $(ARGS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan
