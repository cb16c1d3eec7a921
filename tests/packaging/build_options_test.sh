#!/usr/bin/env bash
# BUILD_TESTING=OFF: the project configures without GoogleTest and Qt Test, and its build holds no
# test or benchmark; server folders and mirrors that are not http(s) URLs are refused, and the server
# folder can be named as at run time. Configures only; builds nothing.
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

echo "== a mirror or a server folder that is not an http(s) URL is refused"
for option in "-DKV_UPDATE_MIRRORS=https://m1.example.org/kv2/;ftp://m2.example.org/kv2/" \
    "-DKV_UPDATE_BASE_URL=update.example.org/kv2/" "-DKICKVALE_UPDATE_URL=file:///srv/kv2/"; do
    if cmake -S "$source" -B "$scratch/urls" -DBUILD_TESTING=OFF "$option" >"$scratch/urls.log" 2>&1; then
        fail "configured with $option"
    elif ! grep -q 'is not an http(s) folder URL' "$scratch/urls.log"; then
        fail "configuring failed, but not for $option: $(tail -20 "$scratch/urls.log")"
    fi
    rm -rf "$scratch/urls"
done

echo "== the server folder under the run-time variable's name"
cmake -S "$source" -B "$scratch/named" -DBUILD_TESTING=OFF -DKICKVALE_UPDATE_URL=https://cdn.example.org/kv2 \
    >"$scratch/named.log" 2>&1 || fail "configuring with KICKVALE_UPDATE_URL failed: $(tail -20 "$scratch/named.log")"
grep -q '^KV_UPDATE_BASE_URL:STRING=https://cdn.example.org/kv2$' "$scratch/named/CMakeCache.txt" ||
    fail "KICKVALE_UPDATE_URL did not name the server folder"

finish
