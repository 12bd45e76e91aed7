#!/usr/bin/env bash
# Checks a built tree as a desktop and a package manager see it: installs it into a temporary
# prefix, validates the desktop file and the metainfo, checks that every installed file is under
# the prefix, answers a prompt through the installed executable's askpass mode, opens the
# installed window (with its icon) under xvfb-run in a temporary home, then builds the Debian
# package of the same tree and reads its contents and dependencies.
#   scripts/install-check.sh <build>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "install-check: $*" >&2
    exit 1
}

# The window part, run under xvfb-run by the main part below: starts the installed keyloft in
# the temporary home and waits until its window is mapped, then reads the window's class and icon.
if [[ "${1:-}" == --window ]]; then
    keyloft=$2 work=$3 wmclass=$4
    # The engine takes the home from the user database, so the window runs under libnss_wrapper
    # with a passwd line whose home is the temporary one; its ssh runs get the files it names.
    env -i PATH=/usr/bin:/bin USER="$(id -un)" HOME="$work/home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
        LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/passwd" NSS_WRAPPER_GROUP="$work/group" \
        XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
        XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" \
        "$keyloft" >"$work/window.log" 2>&1 &
    pid=$!
    window=
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || { cat "$work/window.log" >&2; fail "keyloft ended before its window was mapped"; }
        window=$(xdotool search --onlyvisible --pid "$pid" --name '^Keyloft$' 2>/dev/null | head -n 1 || true)
        [[ -n "$window" ]] && break
        sleep 0.1
    done
    [[ -n "$window" ]] || { kill "$pid"; cat "$work/window.log" >&2; fail "no Keyloft window was mapped within 60 s"; }
    grep -q "\"$wmclass\"" <<<"$(xprop -id "$window" WM_CLASS)" ||
        { kill "$pid"; fail "the window's WM_CLASS does not name the desktop file's StartupWMClass '$wmclass'"; }
    icons=$(xprop -len 1000000 -notype -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ' || true)
    for size in 48 128 256; do
        [[ "$icons" == *"($size x $size)"* ]] || { kill "$pid"; fail "the window has no ${size}px icon (it has: ${icons:-none})"; }
    done
    # The Config Matrix card's web view starts QtWebEngine's helper, found from the installed
    # executable like any other.
    helpers=
    for _ in $(seq 300); do
        helpers=$(pgrep -P "$pid" -f QtWebEngineProcess || true)
        [[ -n "$helpers" ]] && break
        sleep 0.1
    done
    [[ -n "$helpers" ]] || { kill "$pid"; cat "$work/window.log" >&2; fail "QtWebEngine's helper process did not start"; }
    # The shared libraries the window and its web helper processes have loaded by now.
    for process in "$pid" $helpers; do cat "/proc/$process/maps" 2>/dev/null || true; done |
        awk '$6 ~ /\.so(\.[0-9]+)*$/ {print $6}' | grep -v libnss_wrapper | sort -u >"$work/libraries"
    kill "$pid"
    wait "$pid" || true
    # A view's warning (qrc:/...) or a module, plugin or helper the installed window cannot find;
    # Qt's own start-up notes are not ours to judge.
    if grep -qiE 'qrc:/|not installed|could not|cannot|failed' "$work/window.log"; then
        cat "$work/window.log" >&2
        fail "the installed window printed warnings"
    fi
    echo "install-check: the installed window opened with WM_CLASS '$wmclass' and icons $icons"
    exit 0
fi

build=$(cd "${1:?usage: install-check.sh <build>}" && pwd)
work=$(mktemp -d /tmp/keyloft-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly these files, and every one of them under the prefix.
desktops=("$prefix"/share/applications/*.desktop)
[[ ${#desktops[@]} -eq 1 && -f "${desktops[0]}" ]] || fail "expected one desktop file in $prefix/share/applications"
id=$(basename "${desktops[0]}" .desktop)
expected=(
    "bin/keyloft"
    "share/applications/$id.desktop"
    "share/icons/hicolor/48x48/apps/$id.png"
    "share/icons/hicolor/128x128/apps/$id.png"
    "share/icons/hicolor/256x256/apps/$id.png"
    "share/icons/hicolor/scalable/apps/$id.svg"
    "share/metainfo/$id.metainfo.xml"
)
# The manifest's last line has no line feed.
while read -r installed || [[ -n "$installed" ]]; do
    [[ "$installed" == "$prefix"/* ]] || fail "installed outside the prefix: $installed"
done <"$build/install_manifest.txt"
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ "$actual" == "$(printf '%s\n' "${expected[@]}" | sort)" ]] ||
    fail "the installed files differ from the expected ones:"$'\n'"$actual"
[[ $(grep -c '' "$build/install_manifest.txt") -eq ${#expected[@]} ]] || fail "the install manifest lists other files"

desktop-file-validate "${desktops[0]}"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
grep -qx "Icon=$id" "${desktops[0]}" || fail "the desktop file's icon is not $id"
grep -q "<id>$id</id>" "$prefix/share/metainfo/$id.metainfo.xml" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo does not launch $id.desktop"
for size in 48 128 256; do
    grep -q "PNG image data, $size x $size," <<<"$(file "$prefix/share/icons/hicolor/${size}x$size/apps/$id.png")" ||
        fail "the ${size}px icon is not a ${size}x$size PNG"
done

# Askpass mode from the installed path, with no display: a listener of our own user answers.
python3 - "$prefix/bin/keyloft" "$work/askpass.sock" <<'EOF'
import os, socket, subprocess, sys, threading
keyloft, path = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)
prompts = []
def answer():
    connection, _ = server.accept()
    prompt = b""
    while chunk := connection.recv(4096):
        prompt += chunk
    prompts.append(prompt)
    connection.sendall(b"OK\nsecret")
    connection.close()
threading.Thread(target=answer, daemon=True).start()
env = {"PATH": "/usr/bin:/bin", "KEYLOFT_ASKPASS_SOCKET": path}
run = subprocess.run([keyloft, "Enter passphrase for key:"], env=env, capture_output=True, timeout=20)
if run.returncode != 0 or run.stdout != b"secret\n" or prompts != [b"Enter passphrase for key:"]:
    sys.exit(f"install-check: askpass mode of the installed keyloft failed: {run}, prompts {prompts}")
EOF
echo "install-check: the installed keyloft answers in askpass mode"

# A temporary home of the running user's ids, never the real one.
mkdir -p "$work/home/.ssh" "$work/run"
chmod 700 "$work/home/.ssh" "$work/run"
printf '%s:x:%d:%d:Keyloft check:%s:/bin/sh\n' "$(id -un)" "$(id -u)" "$(id -g)" "$work/home" >"$work/passwd"
printf 'keyloft:x:%d:\n' "$(id -g)" >"$work/group"
wmclass=$(sed -n 's/^StartupWMClass=//p' "${desktops[0]}")
# Another xvfb-run starting at the same moment can take the display number this one picked: the
# window then cannot connect, and the check tries again on a display numbered apart.
for attempt in 1 2 3; do
    xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x800x24" \
        "$0" --window "$prefix/bin/keyloft" "$work" "$wmclass" && break
    [[ $attempt -lt 3 ]] && grep -q 'could not connect to display' "$work/window.log" || exit 1
    echo "install-check: the display was taken; trying again"
done

# The package of the same tree.
"$root/scripts/package.sh" "$build" >"$work/package.log" || { cat "$work/package.log" >&2; fail "package.sh failed"; }
debs=("$build"/keyloft_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one keyloft_<version>_amd64.deb in $build"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ "$(basename "$deb")" == "keyloft_${version}_amd64.deb" ]] || fail "the package's file name does not match its version $version"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in "${expected[@]}"; do
    grep -qx "./usr/$path" <<<"$contents" || fail "the package lacks /usr/$path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libqt6core6 libqt6webenginequick6 openssh-client xdg-utils qt6-qpa-plugins qml6-module-qtquick-controls; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "the package does not depend on $package: $depends"
done
grep -qx " Package: keyloft" <<<"$(dpkg-deb -I "$deb")" || fail "dpkg-deb -I names no package keyloft"

# Every library the running window loaded comes from a package that the dependencies bring in,
# directly or through their own: apt installs all of those on a fresh machine. Read from the
# installed packages' own records, so no package lists are needed.
owners=$(xargs dpkg -S <"$work/libraries" 2>"$work/unowned" | cut -d: -f1 || true)
# Under the merged /usr, dpkg knows the libraries of /lib by that path.
owners+=$'\n'$(grep -o '/usr/lib/[^ ]*' "$work/unowned" | sed 's|^/usr||' | xargs -r dpkg -S | cut -d: -f1 || true)
declare -A reachable=()
read -ra queue <<<"$(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends")"
while [[ ${#queue[@]} -gt 0 ]]; do
    package=${queue[-1]%:any}
    unset 'queue[-1]'
    [[ -n "$package" && -z "${reachable[$package]:-}" ]] || continue
    reachable[$package]=1
    read -ra more <<<"$(dpkg-query -W -f='${Depends} ${Pre-Depends}' "$package" 2>/dev/null | sed 's/([^)]*)//g; s/[,|]/ /g' || true)"
    queue+=("${more[@]}")
done
while read -r package; do
    [[ -z "$package" || -n "${reachable[$package]:-}" ]] ||
        fail "the window loads a library of $package, which the package's dependencies do not bring in"
done < <(sort -u <<<"$owners")
[[ -n "$owners" ]] || fail "no library of the window was found in a package"
echo "install-check: $(basename "$deb") holds the installed files, depends on: $depends"
echo "install-check: and brings in the packages of all $(grep -c '' "$work/libraries") libraries the window loaded"
