#!/usr/bin/env bash
# BUILD_TESTING=OFF: the project configures without GoogleTest and Qt Test, and its build holds no
# test or benchmark; mirrors that are not folder URLs are refused. Configures only; builds nothing.
# Usage: build_options_test.sh SOURCE_DIR
set -euo pipefail
source=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# As on a machine without them installed.
hide_test_frameworks=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON)

echo "== tests on: the frameworks are needed (so hiding them works)"
if cmake -S "$source" -B "$scratch/on" "${hide_test_frameworks[@]}" >"$scratch/on.log" 2>&1; then
    fail "configured with GoogleTest and Qt Test hidden and BUILD_TESTING on"
elif ! grep -q 'GTest\|Qt6Test' "$scratch/on.log"; then
    fail "configuring failed, but not for the hidden frameworks: $(tail -20 "$scratch/on.log")"
fi

echo "== tests off"
if cmake -S "$source" -B "$scratch/off" -DBUILD_TESTING=OFF "${hide_test_frameworks[@]}" >"$scratch/off.log" 2>&1; then
    targets=$(cmake --build "$scratch/off" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
    for program in kickvale-updater kv-update kv-publish; do
        grep -qx "$program" <<<"$targets" || fail "no $program target"
    done
    unwanted=$(grep -E '^(test_|bench_|kv_test_support|kv_core_only_check|kv_update_url_for_tests)' <<<"$targets" || true)
    [[ -z $unwanted ]] || fail "tests or benchmarks are built: $(echo $unwanted)"
    [[ ! -e $scratch/off/CTestTestfile.cmake ]] || fail "tests are registered"
else
    fail "BUILD_TESTING=OFF does not configure without GoogleTest and Qt Test: $(tail -20 "$scratch/off.log")"
fi

echo "== a mirror that is not an http(s) folder URL ending in / is refused"
if cmake -S "$source" -B "$scratch/mirrors" -DBUILD_TESTING=OFF \
    "-DKV_UPDATE_MIRRORS=https://m1.example.org/kv2/;https://m2.example.org/kv2" >"$scratch/mirrors.log" 2>&1; then
    fail "configured with a mirror that does not end in /"
elif ! grep -q 'KV_UPDATE_MIRRORS: "https://m2.example.org/kv2" is not' "$scratch/mirrors.log"; then
    fail "configuring failed, but not for the mirror: $(tail -20 "$scratch/mirrors.log")"
fi

finish
