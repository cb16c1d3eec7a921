#!/usr/bin/env bash
# `cpack -G DEB` in the build folder: the package's control fields, its files, and a Depends line
# that names exactly the packages of the shared libraries the two programs load.
# Usage: deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 || {
    cat "$scratch/cpack.log" "$scratch"/out/_CPack_Packages/*/DEB/PreinstallOutput.log >&2 || true
    exit 1
}
deb=$scratch/out/kickvale-updater_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || {
    echo "FAIL: no $(basename "$deb"); cpack made: $(cd "$scratch/out" && echo *.deb)" >&2
    exit 1
}
field() { dpkg-deb --field "$deb" "$1"; }

echo "== control fields"
[[ $(field Package) == kickvale-updater ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is not 'Name <address>': $(field Maintainer)"
[[ $(field Section) == games ]] || fail "Section: $(field Section)"
description=$(field Description)
[[ $(head -1 <<<"$description") == *[a-z]* ]] || fail "Description has no summary"
(($(wc -l <<<"$description") >= 3)) || fail "Description has no long description: $description"
grep -q 'MIT' <<<"$description" || fail "Description does not name the licence"
while IFS= read -r line; do
    ((${#line} <= 80)) || fail "Description line wider than 80 columns: $line"
done <<<"$description"

echo "== files"
unpacked=$scratch/unpacked
dpkg-deb --extract "$deb" "$unpacked"
diff -u "$here/installed-files.txt" <(files_with_modes "$unpacked") || fail "packaged files differ (- expected, + packaged)"
grep -q '^MIT License$' "$unpacked/usr/share/doc/kickvale-updater/copyright" || fail "the copyright file is not the MIT licence"

echo "== Depends"
# The packages that ship the libraries the programs name (NEEDED), found without dpkg-shlibdeps:
# each library as the loader finds it, looked up in dpkg's records under /usr or not (merged /usr).
owner() {
    local path=$1 other
    [[ $path == /usr/* ]] && other=${path#/usr} || other=/usr$path
    { dpkg -S "$path" || dpkg -S "$other"; } 2>/dev/null | grep -v '^diversion' | cut -d: -f1 | sort -u
}
expected=$(for program in kickvale-updater kv-update kv-publish; do
    binary=$unpacked/usr/bin/$program
    for soname in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
        # "soname => path", or the dynamic loader's own path alone
        path=$(ldd "$binary" | awk -v soname="$soname" \
            '$1 == soname && $2 == "=>" {print $3} $1 ~ "^/" && $1 ~ ("/" soname "$") {print $1}')
        [[ $path == /* ]] && owner "$path" | grep . || echo "<no package for $soname>"
    done
done | sort -u)
depends=$(field Depends)
declared=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -v '^$' | sort -u)
diff -u <(echo "$expected") <(echo "$declared") ||
    fail "Depends names other packages than those of the programs' libraries (- libraries, + Depends): $depends"
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends gives libc6 no least version: $depends"

finish
