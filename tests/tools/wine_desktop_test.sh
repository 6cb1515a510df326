#!/usr/bin/env bash
# Under a test run's Wine session (tools/wine-run --up --session), a program that opens the desktop
# leaves no process holding its output once it has ended, and no Run entry starts: the desktop was
# opened once, by the session, not by the program.
#
#   wine_desktop_test.sh DESKTOP_SESSION_EXE WINE_RUN [--win64]
set -euo pipefail
session=$1
shift
tmp=$(mktemp -d)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
value=NeltoDesktopProbe
cleanup() {
  "$@" reg delete "$key" /v "$value" /f </dev/null >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap 'cleanup "$@"' EXIT
windows() { printf 'Z:%s' "${1//\//\\}"; }

# A Run entry a newly started desktop would run: the session program, leaving a marker.
"$@" reg add "$key" /v "$value" /t REG_SZ /d "\"$(windows "$session")\" $(windows "$tmp/ran")" /f \
  </dev/null >/dev/null 2>&1

# The program opens the desktop and ends, its output to a file of ours.
"$@" "$session" </dev/null >"$tmp/out" 2>&1 || { echo "the program failed"; exit 1; }

holders=()
for fd in /proc/[0-9]*/fd/*; do
  [ "$(readlink "$fd" 2>/dev/null)" = "$tmp/out" ] && holders+=("$(tr '\0' ' ' <"${fd%/fd/*}/cmdline")")
done
if [ ${#holders[@]} -gt 0 ]; then
  printf 'still holding the output of an ended program: %s\n' "${holders[@]}"
  exit 1
fi
# A desktop started by the program would run the Run entries right after starting.
for _ in $(seq 20); do
  [ -e "$tmp/ran" ] && { echo "a Run entry was started"; exit 1; }
  sleep 0.1
done
echo "no process kept the output, no Run entry started"
