#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan+UBSan) and runs each for a bounded time:
#
#   tests/fuzz/run.sh [seconds per target] [target ...]      (targets: csv routes mime autoconfig imap json digest)
#
# Seeds: tests/fuzz/seeds/<target>, the matching test fixtures, and the saved findings in
# tests/fixtures/fuzz/<target> (replayed first, so a fixed fault that comes back fails at once).
# The growing corpus lives in the build directory. A crash, hang (over 10 s), leak or broken
# contract stops the run with a non-zero status and names the input; after fixing the fault,
# copy that input to tests/fixtures/fuzz/<target>/ so that the tests replay it from then on.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECONDS_EACH="${1:-60}"
shift || true
TARGETS=("$@")
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=(csv routes mime autoconfig imap json digest)
BUILD="${PELLORA_FUZZ_BUILD:-$ROOT/build-fuzz}"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

cmake -S "$ROOT/tests/fuzz" -B "$BUILD" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS" >/dev/null

# Where each target's seeds come from besides its own seed folder.
fixtures_for() {
  case "$1" in
    csv) echo "$ROOT/tests/fixtures/lists" ;;
    mime) echo "$ROOT/tests/fixtures/mail" ;;
    *) ;;
  esac
}

# Input length flags per target. JSON bodies need room for deep nesting at once (no slow ramp
# of the length): recursion over a nested value overflows the stack only beyond some tens of
# thousands of levels, two bytes each.
length_flags() {
  case "$1" in
    json | routes) echo "-max_len=262144 -len_control=0" ;;
    *) echo "-max_len=65536" ;;
  esac
}

# The targets commit to a real database file on every input; on a memory file system those
# commits cost no disk flush.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Without a network of its own (loopback only) wherever the system allows it: whatever input a
# fuzzer invents, nothing leaves the machine.
ISOLATE=()
if command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  ISOLATE=(unshare -n sh -c 'ip link set lo up 2>/dev/null; exec "$@"' sh)
fi

status=0
for t in "${TARGETS[@]}"; do
  bin="$BUILD/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  corpus="$BUILD/corpus/$t"
  artifacts="$BUILD/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  dirs=("$ROOT/tests/fuzz/seeds/$t")
  for d in $(fixtures_for "$t") "$ROOT/tests/fixtures/fuzz/$t"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  echo "fuzz: $t for ${SECONDS_EACH}s"
  # The first folder receives new inputs; the others are read only.
  if ! (cd "$BUILD" && "${ISOLATE[@]}" "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        $(length_flags "$t") -artifact_prefix="$artifacts" -print_final_stats=1 \
        "$corpus" "${dirs[@]}" > "$BUILD/$t.log" 2>&1); then
    status=1
    echo "fuzz: $t FOUND A FAULT; input in $artifacts, log in $BUILD/$t.log" >&2
    grep -E "ERROR|SUMMARY|fuzz_$t:|Test unit written" "$BUILD/$t.log" | head -20 >&2 || true
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$BUILD/$t.log" | tr '\n' ' '
    echo
  fi
done
exit "$status"
