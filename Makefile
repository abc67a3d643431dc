# tessivar: `make run` builds and starts the editor, `make test` builds and runs every test.
PRESET ?= release
BUILD  := build/$(PRESET)
JOBS   ?= $(shell nproc)
ARGS   ?=
# CI builds treat warnings as errors; a local build only shows them.
ifeq ($(CI),true)
WERROR := ON
else
WERROR := OFF
endif

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt CMakePresets.json | deps
	cmake --preset $(PRESET) -DTESSIVAR_WERROR=$(WERROR)

# A folder configured with the other warning setting is configured again.
configure: deps $(BUILD)/build.ninja
	@grep -q '^TESSIVAR_WERROR:BOOL=$(WERROR)$$' $(BUILD)/CMakeCache.txt || \
	  cmake --preset $(PRESET) -DTESSIVAR_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tessivar $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake --preset release
	cmake --build build/release -j $(JOBS) --target benches
	@for b in build/release/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

fuzz:
	@scripts/install-deps clang-14 libclang-rt-14-dev
	cmake --preset fuzz -DTESSIVAR_WERROR=$(WERROR)
	cmake --build build/fuzz -j $(JOBS) --target fuzzers

clean:
	rm -rf build
