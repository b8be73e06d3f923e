#!/bin/sh
# Runs the Windows build under Wine in a world of its own: a new user and network namespace in
# which only loopback exists, so nothing the tests start can reach or be reached from outside,
# and the program's fixed port 5000 cannot collide with the Linux tests running beside it.
# First the unit tests (pellora_unit.exe), then the smoke test of the packaged program.
#
# Usage: run.sh <Windows build folder> <package folder>
set -eu

if [ "$#" -ne 2 ]; then
  echo "usage: $0 <Windows build folder> <package folder>" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
package=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

command -v wine >/dev/null || { echo "FAIL: wine is not installed (scripts/setup_windows)" >&2; exit 1; }
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "FAIL: this machine does not permit 'unshare --user --map-root-user --net'" >&2
  exit 1
fi

# A Wine prefix of the build's own; created once (the first start takes a while), then reused.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No downloads of Wine's optional .NET and HTML engines, and no window anywhere.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows: creating the Wine prefix"
  wineboot --init >/dev/null 2>&1 || true
  wineserver --wait
  [ -f "$WINEPREFIX/system.reg" ] || { echo "FAIL: wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
fi

# The unit tests find their DLLs in the package folder.
export WINEPATH="$(winepath -w "$package" 2>/dev/null)"
export PELLORA_WIN_PACKAGE="$package"

# Not exec: the Wine server of the namespace is stopped afterwards either way.
status=0
unshare --user --map-root-user --net sh -eu -c '
  ip link set lo up
  echo "windows: unit tests under Wine"
  timeout 1200 wine "$1/tests/pellora_unit.exe" --gtest_brief=1
  echo "windows: smoke test of the package under Wine"
  timeout 600 "${PELLORA_NODE:-node}" --test "$2/smoke.test.mjs"
' sh "$build" "$here" || status=$?
wineserver --kill 2>/dev/null || true
exit "$status"
