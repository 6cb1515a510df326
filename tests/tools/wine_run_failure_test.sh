#!/usr/bin/env bash
# When Wine cannot start (as on a kernel without 32-bit support, where the loader answers "Exec
# format error"), tools/wine-run and make serve fail and leave no display, server or program.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A loader the kernel refuses to execute.
printf '\177ELF\001\001\001\000garbage' >"$tmp/loader"
chmod +x "$tmp/loader"
export NELTO_WINE_LOADER=$tmp/loader WINEPREFIX=$tmp/prefix NELTO_PORT=18999
unset DISPLAY

failures=0
# Running Xvfb processes; ended ones not yet reaped do not count.
xvfbs() { ps -eo pid=,stat=,comm= | awk '$3 == "Xvfb" && $2 !~ /^Z/ {print $1}' | sort; }

expect_clean_failure() {
  local name=$1; shift
  local before after
  before=$(xvfbs)
  if "$@" >"$tmp/out" 2>&1; then
    echo "FAIL $name: succeeded"; failures=$((failures + 1))
  fi
  after=$(xvfbs)
  local left
  left=$(comm -13 <(echo "$before") <(echo "$after") | grep . || true)
  if [ -n "$left" ]; then
    echo "FAIL $name: left Xvfb $left running"; failures=$((failures + 1))
    kill $left 2>/dev/null
  fi
  if pgrep -f "$tmp/prefix" >/dev/null; then
    echo "FAIL $name: left a process of the prefix running"; failures=$((failures + 1))
  fi
  [ -f "$WINEPREFIX.run/xvfb.pid" ] && { echo "FAIL $name: left a display record"; failures=$((failures + 1)); }
  grep -q "wine-run:" "$tmp/out" || { echo "FAIL $name: no reason given"; cat "$tmp/out"; failures=$((failures + 1)); }
  echo "checked: $name"
}

expect_clean_failure "wine-run PROGRAM" "$root/tools/wine-run" cmd /c exit 0
expect_clean_failure "wine-run --up" "$root/tools/wine-run" --up
expect_clean_failure "wine-run --win64 --up" "$root/tools/wine-run" --win64 --up
expect_clean_failure "serve" "$root/tools/serve"
[ "$failures" -eq 0 ] || exit 1
echo "all clean"
