# Helpers for the packaging tests. Sourced, not run.

failures=0

# Reports a failed check and carries on, so that one run shows every problem.
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the test: 1 when a check failed.
finish() {
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# "path mode" for every file and link under a tree, sorted by path: what installed-files.txt lists.
files_with_modes() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%P %m\n' | LC_ALL=C sort)
}

# "WIDTHxHEIGHT" of a PNG, from its header.
png_size() {
    local w h
    read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$1")
    echo "${w}x${h}"
}

# The value of `key` in a desktop entry's main group.
desktop_key() {
    sed -n "s/^$2=//p" "$1"
}

# Runs a command as on a machine without any display: no X, no Wayland, no Qt platform chosen.
without_display() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE timeout 20 "$@"
}
