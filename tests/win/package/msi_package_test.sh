#!/usr/bin/env bash
# The installer package built from one Windows build, checked in two ways:
#
#   msi_package_test.sh install BIN ARCH WORK EMULATOR...
#       builds the package of the tree's version and two of the next patch versions into WORK,
#       makes a fresh Wine prefix WORK/wine-msi and runs BIN/msi_package_test.exe there through
#       EMULATOR (tools/wine-run [--win64]); the prefix is shut down however the test ends.
#   msi_package_test.sh reproducible BIN ARCH WORK
#       builds the same package twice and compares its tables (msiinfo); the file table lists
#       the three programs with the tree's version.
set -euo pipefail
mode=$1 bin=$2 arch=$3 work=$4
shift 4
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
version=$(head -n 1 "$root/VERSION")
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
latest=$major.$minor.$((patch + 2))
mkdir -p "$work"

build() { "$root/tools/package" --bin "$bin" --arch "$arch" --version "$1" --out "$2" >/dev/null; }

# The tables of a package, one file per table, in a folder.
tables() {
  local msi=$1 out=$2 table
  rm -rf "$out"
  mkdir -p "$out"
  for table in $(msiinfo tables "$msi" | tr -d "\r"); do
    case "$table" in _*) continue ;; esac
    msiinfo export "$msi" "$table" | tr -d "\r" >"$out/$table"
  done
  # The summary without the package code and the times of the build.
  msiinfo suminfo "$msi" | grep -vE '^(Revision number|Created|Last saved)' >"$out/_suminfo"
}

case "$mode" in
  reproducible)
    build "$version" "$work/first.msi"
    build "$version" "$work/second.msi"
    tables "$work/first.msi" "$work/first.tables"
    tables "$work/second.msi" "$work/second.tables"
    diff -r "$work/first.tables" "$work/second.tables"
    # File, Component, Name, Version: the four programs, each with the version of the tree.
    files=$(tail -n +4 "$work/first.tables/File" | awk -F'\t' '{print $3 " " $5}' | sort)
    expected=$(printf '%s %s.0\n' Httpd.Nelto.exe "$version" com.tarvesk.httpd.nelto.dll "$version" \
      NeltoCheck.exe "$version" qanuVomd.exe "$version" | sort)
    if [ "$files" != "$expected" ]; then
      echo "file table: expected"; echo "$expected"; echo "got"; echo "$files"
      exit 1
    fi
    product=$(awk -F'\t' '$1 == "ProductVersion" {print $2}' "$work/first.tables/Property")
    [ "$product" = "$version" ] || { echo "ProductVersion $product, expected $version"; exit 1; }
    echo "two builds: the same tables; files and versions as expected"
    ;;
  install)
    emulator=("$@")
    old=$work/Nelto-$version.msi
    new=$work/Nelto-$next.msi
    build "$version" "$old"
    build "$next" "$new"
    build "$latest" "$work/Nelto-$latest.msi"
    export NELTO_MSI_OLD=$old NELTO_MSI_NEW=$new NELTO_MSI_LATEST=$work/Nelto-$latest.msi
    export NELTO_MSI_OLD_VERSION=$version NELTO_MSI_NEW_VERSION=$next NELTO_MSI_LATEST_VERSION=$latest
    NELTO_MSI_UPGRADE_CODE=$(msiinfo export "$old" Property | tr -d '\r' | awk -F'\t' '$1 == "UpgradeCode" {print $2}')
    export NELTO_MSI_UPGRADE_CODE
    export NELTO_MSI_LOGS=$work/logs
    rm -rf "$NELTO_MSI_LOGS"
    mkdir -p "$NELTO_MSI_LOGS"
    # A fresh machine each run: no product left registered by an earlier one.
    export WINEPREFIX=$work/wine-msi
    "${emulator[@]}" --down >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    trap '"${emulator[@]}" --down >/dev/null 2>&1 || true' EXIT
    cd "$bin"
    "${emulator[@]}" "$bin/msi_package_test.exe"
    ;;
  *) echo "usage: msi_package_test.sh install|reproducible BIN ARCH WORK [EMULATOR...]" >&2; exit 2 ;;
esac
