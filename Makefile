# Two commands for a fresh machine: `make run` and `make test`.
.PHONY: setup configure build build-program run test test-asan test-tsan test-fuzz test-windows package-windows fuzz bench

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

setup:
	@scripts/setup

configure: setup
	@cmake --preset default >/dev/null

# Everything: the program, its page, the tests and the benchmarks.
build: configure
	@cmake --build build -j $(JOBS)

# Only what `make run` starts: the program and its page (the tests are built by `make test`).
build-program: configure
	@cmake --build build -j $(JOBS) --target pellora web_page

run: build-program
	cd build && ./pellora

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 900
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-fuzz
	$(MAKE) --no-print-directory test-windows

# Unit and integration tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L 'unit|integration' --timeout 900

# The concurrency tests of the campaign engine again under ThreadSanitizer (only they are built).
test-tsan: setup
	@cmake --preset tsan >/dev/null
	@tests/tsan/run.sh cmake --build build-tsan -j $(JOBS) --target pellora_concurrency
	tests/tsan/run.sh ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L concurrency --timeout 900

# The Windows program and its unit tests, cross-built with mingw-w64 against libraries built here
# from source, then run under Wine in a network namespace of their own (tests/windows/run.sh).
package-windows: build-program
	@scripts/setup_windows
	@cmake --preset windows >/dev/null
	@cmake --build build-win -j $(JOBS)
	@scripts/package_windows build-win build

test-windows: package-windows
	tests/windows/run.sh build-win build-win/package/Pellora

# Every fuzz target (clang, libFuzzer, ASan+UBSan) for a short bounded time; saved findings first.
test-fuzz: setup
	tests/fuzz/run.sh 20

# On demand: make fuzz FUZZ_SECONDS=600 [FUZZ_TARGETS="csv imap"]
fuzz: setup
	tests/fuzz/run.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Benchmarks: ratios against baselines measured in the same run; never a pass/fail gate.
bench: build
	PELLORA_BIN=$(CURDIR)/build/pellora PELLORA_INDEX=$(CURDIR)/build/pellora_v7.9.5_index.html \
	  node bench/run.mjs
