# Two commands for a fresh machine: `make run` and `make test`.
.PHONY: setup build run test test-asan bench

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

setup:
	@scripts/setup

build: setup
	@cmake --preset default >/dev/null
	@cmake --build build -j $(JOBS)

run: build
	cd build && ./pellora

test: build
	ctest --test-dir build --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory test-asan

# Unit and integration tests again under AddressSanitizer + UndefinedBehaviorSanitizer.
test-asan: setup
	@cmake --preset asan >/dev/null
	@cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS) -L 'unit|integration' --timeout 900

# Benchmarks: ratios against baselines measured in the same run; never a pass/fail gate.
bench: build
	PELLORA_BIN=$(CURDIR)/build/pellora PELLORA_INDEX=$(CURDIR)/build/pellora_v7.9.5_index.html \
	  node bench/run.mjs
