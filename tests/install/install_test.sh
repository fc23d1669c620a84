#!/usr/bin/env bash
# The package as a user meets it: the .deb (bash scripts/package) is installed with apt into a
# fresh Debian root (a debootstrap minbase root, made once and cached), and there, as a user
# who is not root, the headless commands run, the windows start from the desktop entry's Exec
# line on a virtual X display, write the settings into the user's folders and save a record;
# removing the package leaves the user's files. lintian, desktop-file-validate and
# appstreamcli check the package. Needs root (chroot); the results land in build/install-test/.
#   ORNAVEK_ROOT_CACHE  where the cached root lives (default ~/.cache/ornavek)
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=ORNAVEK_ROOT_CACHE bash "$0" "$@"
fi
deb=$(ls -t build/package/ornavek_*_*.deb | head -1)
version=$(sed -n 's/^project(ornavek VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$src/build/install-test
rm -rf "$out" && mkdir -p "$out"
fail() { echo "install test: $*" >&2; exit 1; }
step() { echo "== $*"; }

# ---- the package itself
step "lintian $(basename "$deb")"
lintian --fail-on error "$deb" 2>&1 | grep -v 'root privileges' | tee "$out/lintian.txt" || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
dpkg-deb -x "$deb" "$out/unpacked"
desktop-file-validate "$out"/unpacked/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$out"/unpacked/usr/share/metainfo/*.xml || fail "appstreamcli validate"

# ---- a fresh root from the cached one
cache=${ORNAVEK_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ornavek}
base=$cache/bookworm-minbase
mkdir -p "$cache/apt-archives/partial"
if [ ! -e "$base/.ornavek-ready" ]; then
  step "debootstrap --variant=minbase bookworm (once; cached in $base)"
  rm -rf "$base.new"
  # The mirror this machine's apt already uses.
  mirror=$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || fail "no Debian mirror in the apt sources"
  debootstrap --variant=minbase bookworm "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -20 "$cache/debootstrap.log"; fail "debootstrap"; }
  chroot "$base.new" useradd --create-home --shell /bin/bash player
  rm -rf "$base" && mv "$base.new" "$base" && touch "$base/.ornavek-ready"
fi
work=$(mktemp -d /var/tmp/ornavek-root-XXXXXX)
root=$work/root
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
step "fresh root $root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/.X11-unix"
install -d -m 700 -o "$(chroot "$root" id -u player)" "$root/tmp/runtime-player"

# Runs a command in the root, in a mount namespace of its own (the mounts end with it):
# /proc, /dev, the X socket folder and the cached apt downloads.
in_root() {
  # --kill-child: a program still running when the test stops it goes with the namespace.
  unshare --mount --fork --kill-child=TERM -- bash -c '
    root=$1 cache=$2; shift 2
    mount --make-rprivate /
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    mount --bind "$cache/apt-archives" "$root/var/cache/apt/archives"
    exec chroot "$root" "$@"' in_root "$root" "$cache" "$@"
}
# The same as the user "player", with a user's environment.
as_player() {
  in_root /usr/sbin/runuser -u player -- /usr/bin/env -i HOME=/home/player USER=player \
    PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime-player "$@"
}

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
if ! in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$out/apt-install.log" 2>&1; then
  in_root apt-get update -q >>"$out/apt-install.log" 2>&1
  in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >>"$out/apt-install.log" 2>&1 ||
    { tail -20 "$out/apt-install.log"; fail "apt-get install"; }
fi

# ---- the headless commands, compared with the build tree's program
host=$src/build/default/app/gui/ornavek
[ -x "$host" ] || fail "build the default preset first (the headless outputs are compared with it)"
expect_same() {  # NAME: the root's output $out/NAME.out against the build tree's $out/NAME.want
  cmp -s "$out/$1.out" "$out/$1.want" || { diff "$out/$1.want" "$out/$1.out" | head -20; fail "$1 differs"; }
}
step "ornavek --version, --help"
as_player ornavek --version >"$out/version.out" || fail "--version exit $?"
[ "$(cat "$out/version.out")" = "ornavek $version" ] || fail "--version printed $(cat "$out/version.out")"
as_player ornavek --help >"$out/help.out" || fail "--help exit $?"
"$host" --help >"$out/help.want"
expect_same help
set +e
as_player ornavek --no-such-option >/dev/null 2>"$out/usage.err"
code=$?
set -e
[ $code -eq 2 ] && grep -q '^usage: ornavek' "$out/usage.err" || fail "a usage error exits $code"
as_player test -e /usr/share/man/man1/ornavek.1.gz || fail "no manual page"

step "ornavek --print of a MIDI file"
# One track: tempo, a note on and off, end of track.
printf 'MThd\0\0\0\6\0\0\0\1\1\xe0MTrk\0\0\0\x14\0\xff\x51\3\7\xa1\x20\0\x90\x3c\x64\x83\x60\x80\x3c\0\0\xff\x2f\0' \
  >"$root/tmp/tune.mid"
as_player ornavek --print /tmp/tune.mid >"$out/print.out" || fail "--print exit $?"
mkdir -p /tmp/ornavek-install-test && cp "$root/tmp/tune.mid" /tmp/ornavek-install-test/
"$host" --print /tmp/ornavek-install-test/tune.mid | sed 's|/tmp/ornavek-install-test/|/tmp/|' >"$out/print.want"
rm -rf /tmp/ornavek-install-test
expect_same print
grep -q 'Note On' "$out/print.out" || fail "--print lists no note"

step "ornavek --voice-list of a shipped list"
as_player ornavek --voice-list "/usr/share/ornavek/General MIDI.txt" >"$out/voice-list.out" || fail "--voice-list exit $?"
cp "tests/data/voices/expected/General MIDI.out" "$out/voice-list.want"
expect_same voice-list

step "ornavek --import-midnam"
midnam=/usr/share/ardour7/patchfiles/Yamaha_DX_7.midnam
cp "$midnam" "$root/tmp/"
as_player ornavek --import-midnam /tmp/Yamaha_DX_7.midnam /tmp/dx7.txt 2>"$out/import.err" || fail "--import-midnam exit $?"
cp "$root/tmp/dx7.txt" "$out/import.out"
"$host" --import-midnam "$midnam" >"$out/import.want" 2>/dev/null
expect_same import

# ---- the windows, started as the desktop entry says
step "the windows from the desktop entry's Exec line"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do xwininfo -display "$display" -root >/dev/null 2>&1 && break; sleep 0.1; done
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.ornavek.ornavek.desktop" | sed 's/ *%[fFuU]//')
as_player DISPLAY="$display" $exec_line >"$out/window.log" 2>&1 &
program=$!
settings=$root/home/player/.config/ornavek/OVKPreferences.dat
for _ in $(seq 100); do
  [ -e "$settings" ] && xdotool search --onlyvisible --name '^ORNAVEK$' >/dev/null 2>&1 && break
  sleep 0.2
done
[ -e "$settings" ] || { cat "$out/window.log"; fail "no settings file in ~/.config/ornavek/"; }
python3 - "$settings" <<'PY' || fail "the settings file"
import sys
data = open(sys.argv[1], "rb").read()
assert len(data) == 3195, f"{len(data)} bytes"
def text(at):
    units = data[at:at + 520].decode("utf-16-le")
    return units.split("\0")[0]
share = "/home/player/.local/share/ornavek/"
want = {72: share + "voices/", 592: share + "OVK/", 1112: share, 1632: share}
for at, path in want.items():
    assert text(at) == path, f"field at {at}: {text(at)!r}"
assert data[:8] == bytes([1, 0, 0, 0, 0, 4, 0, 0]) and data[-3:] == bytes([1, 1, 0])
print("settings: 3195 bytes, directories in", share)
PY
[ -e "$root/usr/bin/OVKPreferences.dat" ] && fail "settings written next to the program"
sleep 1
import -display "$display" -window root "$out/installed.png"

# A record: Voices, new record (the name dialog's default "R"), a voice of the shipped list,
# record toggle up: the record is written to ~/.local/share/ornavek/OVK/R.ovk.
step "a record saved from the voice-list window"
export DISPLAY=$display
main=$(xdotool search --onlyvisible --name '^ORNAVEK$' | head -1)
xdotool mousemove --window "$main" 318 60 click 1
sleep 1
voice=""
for w in $(xdotool search --onlyvisible --class ornavek); do [ "$w" != "$main" ] && voice=$w; done
[ -n "$voice" ] || fail "the voice-list window did not open"
import -display "$display" -window root "$out/voice-window.png"
eval "$(xdotool getwindowgeometry --shell "$voice")"
vx=$X vy=$Y
menu=$(( $(xdotool getwindowgeometry --shell "$voice" | sed -n 's/^HEIGHT=//p') - 655 ))
click() { xdotool mousemove $((vx + $1)) $((vy + menu + $2)) click 1; sleep 0.5; }
click 260 100                      # new record
dialog=$(xdotool search --sync --onlyvisible --name '^Record Name\.$' | head -1)
xdotool windowfocus --sync "$dialog" key Return
sleep 0.5
click 100 99                       # the first voice-list file: loads it
click 100 99                       # its first voice: sent and recorded
click 310 100                      # record toggle up: the record is written
import -display "$display" -window root "$out/recorded.png"
record=$root/home/player/.local/share/ornavek/OVK/R.ovk
for _ in $(seq 25); do [ -s "$record" ] && break; sleep 0.2; done
[ -s "$record" ] || fail "no record in ~/.local/share/ornavek/OVK/"
cp "$record" "$out/R.ovk"
# The program ends on SIGTERM; it is found as the root's process of that name.
for proc in /proc/[0-9]*; do
  [ "$(readlink "$proc/root" 2>/dev/null)" = "$root" ] && [ "$(cat "$proc/comm" 2>/dev/null)" = ornavek ] &&
    kill "${proc#/proc/}" 2>/dev/null || true
done
wait "$program" 2>/dev/null || true
for _ in $(seq 25); do xdotool search --onlyvisible --name '^ORNAVEK$' >/dev/null 2>&1 || break; sleep 0.2; done
xdotool search --onlyvisible --name '^ORNAVEK$' >/dev/null 2>&1 && fail "the program did not end"

# ---- removing the package leaves the user's files
step "apt-get purge ornavek"
in_root apt-get purge -y -q ornavek >"$out/apt-purge.log" 2>&1 || fail "apt-get purge"
[ ! -e "$root/usr/bin/ornavek" ] || fail "the program is still there"
[ -s "$settings" ] && [ -s "$record" ] || fail "the user's files went with the package"
echo "install test: passed ($out)"
