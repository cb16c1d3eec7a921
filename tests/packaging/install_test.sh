#!/usr/bin/env bash
# `cmake --install` into a DESTDIR: exactly the expected files, each as the desktop, a software
# centre, man and a terminal without a display expect it.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION [GAME_DIR]
set -euo pipefail
build=$1 source=$2 version=$3 game_dir=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dest=$scratch/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >"$scratch/install.log" || {
    cat "$scratch/install.log" >&2
    exit 1
}
usr=$dest/usr

echo "== installed files"
diff -u "$here/installed-files.txt" <(files_with_modes "$dest") || fail "installed files differ (- expected, + installed)"
for png in "$usr"/share/icons/hicolor/*/apps/*.png; do
    folder=$(basename "$(dirname "$(dirname "$png")")")
    [[ $(png_size "$png") == "$folder" ]] || fail "$png is $(png_size "$png"), not $folder"
done

echo "== desktop entry"
entry=$usr/share/applications/kickvale-updater.desktop
report=$(desktop-file-validate "$entry" 2>&1) && [[ -z $report ]] || fail "desktop-file-validate: $report"
icon=$(desktop_key "$entry" Icon)
[[ -f $usr/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "Icon=$icon is not an installed icon"
for key in Exec TryExec; do
    [[ -x $usr/bin/$(desktop_key "$entry" $key) ]] || fail "$key=$(desktop_key "$entry" $key) is not an installed program"
done
if [[ -z $game_dir ]]; then
    # Started from a menu, the updater would work on whatever folder the menu runs programs in.
    [[ $(desktop_key "$entry" NoDisplay) == true ]] || fail "no game folder set, yet the entry shows in menus"
    [[ -z $(desktop_key "$entry" Path) ]] || fail "no game folder set, yet the entry has Path="
else
    [[ $(desktop_key "$entry" Path) == "$game_dir" ]] || fail "Path= is not $game_dir"
    [[ -z $(desktop_key "$entry" NoDisplay) ]] || fail "the game folder is set, yet the entry is hidden"
fi

# The entry as a game's installer has it written, for a folder with a blank and a backslash.
write_entry() {
    cmake -DTEMPLATE="$source/packaging/kickvale-updater.desktop.in" -DOUTPUT="$1" -DGAME_DIR="$2" \
        -P "$source/packaging/DesktopEntry.cmake"
}
named=$scratch/named/kickvale-updater.desktop
write_entry "$named" '/opt/games/Kick vale\2'
report=$(desktop-file-validate "$named" 2>&1) && [[ -z $report ]] || fail "desktop-file-validate, folder named: $report"
[[ $(desktop_key "$named" Path) == '/opt/games/Kick vale\\2' ]] || fail "Path= not escaped: $(desktop_key "$named" Path)"
[[ -z $(desktop_key "$named" NoDisplay) ]] || fail "the entry for a named folder is hidden"
for bad in 'games/kickvale' $'/opt/kick\nvale'; do
    rm -f "$scratch/bad.desktop"
    if write_entry "$scratch/bad.desktop" "$bad" 2>/dev/null || [[ -e $scratch/bad.desktop ]]; then
        fail "a desktop entry was written for the folder ${bad@Q}"
    fi
done

echo "== AppStream metainfo"
metainfo=$usr/share/metainfo/example.kickvale.updater.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$scratch/validate.log" 2>&1 || fail "appstreamcli validate: $(cat "$scratch/validate.log")"
# The tree as installed: the metainfo's launchable must name the installed desktop entry.
appstreamcli validate-tree --no-net "$dest" >"$scratch/validate.log" 2>&1 || fail "appstreamcli validate-tree: $(cat "$scratch/validate.log")"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[[ $launchable == "$(basename "$entry")" ]] || fail "the metainfo launches '$launchable', not the installed entry"
newest=$(grep -o -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is '$newest', the program is $version"
screenshot=$(sed -n 's|.*<image>.*/\(docs/[^<]*\)</image>.*|\1|p' "$metainfo")
[[ -n $screenshot && -f $source/$screenshot ]] || fail "the metainfo's screenshot '$screenshot' is not in the source tree"

echo "== programs without a display"
out=$(without_display "$usr/bin/kickvale-updater" --version 2>"$scratch/err") || fail "kickvale-updater --version exited $?"
[[ $out == "kickvale-updater $version" ]] || fail "kickvale-updater --version printed '$out'"
[[ ! -s $scratch/err ]] || fail "kickvale-updater --version wrote on standard error: $(cat "$scratch/err")"
updater_help=$(without_display "$usr/bin/kickvale-updater" --help 2>"$scratch/err") || fail "kickvale-updater --help exited $?"
[[ $updater_help == "Usage: kickvale-updater "* && $updater_help == *KICKVALE_UPDATE_URL* ]] ||
    fail "kickvale-updater --help printed: $updater_help"
[[ ! -s $scratch/err ]] || fail "kickvale-updater --help wrote on standard error: $(cat "$scratch/err")"
out=$(without_display "$usr/bin/kv-update" --version 2>&1) || fail "kv-update --version exited $?"
[[ $out == "kv-update $version" ]] || fail "kv-update --version printed '$out'"
update_help=$(without_display "$usr/bin/kv-update" --help 2>&1) || fail "kv-update --help exited $?"
[[ $update_help == *--dry-run* ]] || fail "kv-update --help printed: $update_help"
out=$(without_display "$usr/bin/kv-publish" --version 2>&1) || fail "kv-publish --version exited $?"
[[ $out == "kv-publish $version" ]] || fail "kv-publish --version printed '$out'"
publish_help=$(without_display "$usr/bin/kv-publish" --help 2>&1) || fail "kv-publish --help exited $?"
# The commands its usage lists, each with a help of its own.
publish_commands=$(sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$publish_help")
[[ -n $publish_commands ]] || fail "kv-publish --help lists no commands"
for command in $publish_commands; do
    publish_help+=$'\n'$(without_display "$usr/bin/kv-publish" "$command" --help 2>&1) ||
        fail "kv-publish $command --help exited $?"
done

echo "== man pages"
for page in kickvale-updater kv-update kv-publish; do
    file=$usr/share/man/man1/$page.1.gz
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --nh --nj --warnings -l "$file" 2>"$scratch/err") || fail "man -l $page exited $?"
    [[ ! -s $scratch/err ]] || fail "man -l $page warned: $(cat "$scratch/err")"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
        grep -qx "$section" <<<"$rendered" || fail "$page(1) has no $section section"
    done
    grep -q "^$page $version " <<<"$rendered" || fail "$page(1) is not for version $version"
    # Every command and option the program's help names is in its man page.
    if [[ $page == kickvale-updater ]]; then
        help=$updater_help
    elif [[ $page == kv-update ]]; then
        help=$update_help
    else
        help=$publish_help
        for command in $publish_commands; do
            grep -qE "^ +$command( |$)" <<<"$rendered" || fail "$page(1) does not describe the command $command"
        done
    fi
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
        grep -qe "$option" <<<"$rendered" || fail "$page(1) does not mention $option"
    done
done

finish
