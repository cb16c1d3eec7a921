#!/usr/bin/env bash
# Measures kv-publish on big inputs and prints the figures (time and peak memory of each run):
#   release of a generated tree of 10,000 files (1 GiB) into an empty server folder, beside
#   `cp -r` of the same tree; the release again after 100 files changed; check of a list of
#   1,000,000 entries whose files all exist; check of a 20 MB list of blank lines, a slip on every
#   entry.
# Goals: the first release within 2x of cp -r; the second only reads and compares (it uploads
# just the changed files); the check of a million entries under 2 s; the blank list's report a few
# KB, its memory that of the entries alone (the findings past 100 a rule are only counted).
# Usage: bench/bench_publish.sh [path/to/kv-publish]   (default: build/kv-publish)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tool=$(realpath "${1:-$here/build/kv-publish}")
[[ -x $tool ]] || { echo "bench_publish: no kv-publish at $tool; build it first" >&2; exit 2; }
work=$(mktemp -d /tmp/bench_publish.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Runs a command, prints "<label>: <seconds> s, <peak KiB> KiB peak", keeps its stdout in $work/last.out.
measure() {
    local label=$1; shift
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/last.out"
    read -r seconds kib < <(tail -1 "$work/time")  # after "Command exited with ..." if it failed
    printf '%-46s %7.2f s  %8d KiB peak\n' "$label:" "$seconds" "$kib"
}

echo "generating 10,000 files, 1 GiB in all ..."
python3 - "$work/release" <<'PY'
import os, sys
root = sys.argv[1]
size = (1 << 30) // 10_000
block = os.urandom(1 << 21)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
write(f"{root}/kickvale2.exe", b"MZ" + block[:size - 2])
write(f"{root}/data/cver.txt", b"1.0\r\n")
n = 2
for folder in range(100):
    for i in range(100):
        if n >= 10_000:
            break
        start = (n * 7919) % (len(block) - size)
        write(f"{root}/data/p{folder:02d}/f{n:05d}.pak", n.to_bytes(4, "little") + block[start:start + size - 4])
        n += 1
PY
sync
du -sh --apparent-size "$work/release" | awk '{print "tree: " $1 " in " }' | tr -d '\n'; find "$work/release" -type f | wc -l

# Each run starts with nothing dirty in the page cache, so no run pays for another's writes.
fresh() { rm -rf "$work/copy" "$work/server"; sync; }
fresh; measure "cp -r of the tree" cp -r "$work/release" "$work/copy"
fresh; measure "cp -r of the tree, then sync" sh -c 'cp -r "$1" "$2" && sync' - "$work/release" "$work/copy"
fresh; measure "kv-publish release --no-flush, first" "$tool" release "$work/release" --version 1.0 --server "$work/server" --no-flush
fresh; measure "kv-publish release, first (flushes)" "$tool" release "$work/release" --version 1.0 --server "$work/server"
tail -1 "$work/last.out"
sync

python3 - "$work/release" <<'PY'
import sys
root = sys.argv[1]
for n in range(2, 102):
    path = f"{root}/data/p{(n - 2) // 100:02d}/f{n:05d}.pak"
    with open(path, "r+b") as f:
        f.write(b"changed!")
with open(f"{root}/data/cver.txt", "wb") as f:
    f.write(b"1.1\r\n")
PY
measure "kv-publish release, second (100 changed)" "$tool" release "$work/release" --version 1.1 --server "$work/server"
tail -1 "$work/last.out"
rm -rf "$work/copy" "$work/release" "$work/server"

echo "generating a list of 1,000,000 entries and its files (hard links to one file) ..."
python3 - "$work/million" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
# A file system allows some 65,000 links to one file: one payload per 50,000 names.
for p in range(20):
    with open(f"{root}/.payload{p}", "wb") as f:
        f.write(b"game data")
with open(f"{root}/kv_files.dat", "w", newline="") as out:
    for i in range(1_000_000):
        out.write(f"1.{i // 100_000}\r\nf{i:07d}.pak\r\ndata/d{i // 1000:03d}/\r\n")
        os.link(f"{root}/.payload{i // 50_000}", f"{root}/f{i:07d}.pak")
    out.write("1.9\r\ncver.txt\r\ndata/\r\n")
with open(f"{root}/cver.txt", "w") as f:
    f.write("1.9\r\n")
with open(f"{root}/kickvale2.exe", "w") as f:
    f.write("MZ")
with open(f"{root}/kickvale2.zip", "w") as f:
    f.write("PK")
PY
sync  # the million new names are written back first, so the check does not compete with that
measure "kv-publish check, 1,000,000 entries" "$tool" check "$work/million"
tail -1 "$work/last.out"
# The floor on this machine: a look at each of the million files (find's stat of every name) costs
# about as much system time as check's own look at them.
measure "find -printf %s of the same folder (floor)" find "$work/million" -maxdepth 1 -type f -printf '%s\n'

rm -rf "$work/million"
mkdir "$work/blank"
python3 -c 'import sys; open(sys.argv[1], "wb").write(b"\r\n" * 10_000_000)' "$work/blank/kv_files.dat"
printf MZ >"$work/blank/kickvale2.exe"
measure "kv-publish check, 20 MB of blank lines" "$tool" check "$work/blank" || true  # exits 1: findings
echo "its report: $(wc -c <"$work/last.out") bytes; $(tail -1 "$work/last.out")"
