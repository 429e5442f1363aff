# Thin wrapper over CMake. `make run` builds everything and starts ORU; `make test` runs the suite.
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
BENCH_BUILD ?= build-bench
PKG_BUILD ?= build-pkg

.PHONY: deps build run test test-sanitize bench screenshots package clean windows windows-smoke

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-gui $(BUILD) $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORU_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) -j $(JOBS) --output-on-failure --timeout 900

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DORU_BENCH=ON -DORU_GUI=OFF -DORU_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/*_bench; do echo "== $$b"; $$b; done

screenshots: build
	@scripts/screenshots $(BUILD)

# The Debian packages oru, oru-gui, liboru0 and liboru-dev, in $(PKG_BUILD)/ (see README, Install).
package: deps
	@JOBS=$(JOBS) scripts/package $(PKG_BUILD)

# Windows: cross-build with mingw-w64 (oru.exe, oru-gui.exe, the test programs) and run the
# test suites under Wine; windows-smoke drives oru-gui.exe under Xvfb.
windows:
	@JOBS=$(JOBS) scripts/windows-build

windows-smoke:
	@scripts/windows-deps --gui
	@JOBS=$(JOBS) ORU_WIN_NO_TESTS=1 scripts/windows-build
	@scripts/windows-gui-smoke

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(PKG_BUILD) build-win/build
