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

# The Windows platform layer cross-built with MinGW-w64 and its tests run under Wine, in a Wine
# prefix of its own under the build folder (made once, headless, without the Mono and Gecko
# add-ons, which would be downloaded). wineserver -w waits until the prefix's set-up and the
# test run have ended, so that nothing goes on in the background between the steps.
WINDOWS_BUILD := build/windows
WINDOWS_WINE  := env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=$(CURDIR)/$(WINDOWS_BUILD)/wine WINEDEBUG=-all \
                 WINEDLLOVERRIDES='mscoree,mshtml=d'
.PHONY: windows-check
windows-check:
	@scripts/install-deps g++-mingw-w64-x86-64-posix wine wine64 googletest
	cmake --preset windows -DTESSIVAR_WERROR=$(WERROR)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@if [ ! -f $(WINDOWS_BUILD)/wine/system.reg ]; then \
	  echo "windows-check: making the Wine prefix"; \
	  $(WINDOWS_WINE) wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }; \
	fi
	$(WINDOWS_WINE) wineserver -w
	$(WINDOWS_WINE) ctest --test-dir $(WINDOWS_BUILD) --output-on-failure; \
	  rc=$$?; $(WINDOWS_WINE) wineserver -w; exit $$rc
