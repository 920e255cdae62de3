#!/usr/bin/env bash
# The Debian package as a user gets it: installed with apt-get into a fresh Debian 12 root
# (debootstrap minbase, which pulls the package's Depends from the mirror), used there
# (render a gauge, read a man page, complete a command in bash), then purged with what it
# pulled in, and the root's files compared with those before: nothing may be left behind.
# The minbase root is made once a day under CACHE and copied for each run.
# Needs root (chroot) and Debian's mirror. Usage: install_test.sh PACKAGE.deb CACHE
set -euo pipefail
deb=$(realpath "$1") cache=$2
mirror=${QEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "install test: needs root (chroot)" >&2; exit 1; }

# The day's minbase root, made once (under a lock: two checkouts may ask at once).
mkdir -p "$cache"
base=$cache/bookworm-minbase-$(date -u +%Y%m%d)
(
  flock 9
  if [ ! -d "$base" ]; then
    echo "install test: debootstrap bookworm minbase into $base"
    rm -rf "$base.partial"
    debootstrap --variant=minbase bookworm "$base.partial" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
      { tail -20 "$cache/debootstrap.log"; exit 1; }
    mv "$base.partial" "$base"
    find "$cache" -maxdepth 1 -name 'bookworm-minbase-*' ! -path "$base" -exec rm -rf {} +
  fi
) 9> "$cache/lock"

root=$(mktemp -d "${TMPDIR:-/var/tmp}/qel-install-root.XXXXXX")
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
cp -a "$base/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
apt() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Dpkg::Use-Pty=0 "$@"; }

status=0
check() {  # check WHAT COMMAND...: a line each, and the output of a failure
  local out
  if out=$("${@:2}" 2>&1); then echo "ok   $1"; else echo "FAIL $1"; echo "$out" | tail -20; status=1; fi
}

# What the test itself uses is there before the first look, so it is no part of what is compared.
apt update > /dev/null
apt install --no-install-recommends man-db bash-completion file > /dev/null 2>&1
# Every path of the root but the package manager's state, caches, logs and scratch space.
files() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /root \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune -o -print | sort
}
files > "$root/tmp/before.txt"

cp "$deb" "$root/tmp/"
# apt's and dpkg's own warnings count as failures: a clean install says none.
apt_clean() {
  local out
  out=$(apt "$@" 2>&1) || { echo "$out"; return 1; }
  if echo "$out" | grep -E '^(W|E): |^dpkg: warning'; then return 1; fi
}
check "apt-get install ./$(basename "$deb") pulls its dependencies" \
  apt_clean install --no-install-recommends "/tmp/$(basename "$deb")"

check "gauge-host render draws the tachometer" in_root sh -c '
  cd /tmp && gauge-host render /usr/share/qel-gauge-set/Qel_RPM.gau --set 390=2300 -o x.png &&
  file x.png | grep -q "PNG image data, 302 x 302"'
# The chart's text is drawn with the fonts the package depends on; the flight is the installed example.
check "gauge-host play charts the installed example flight" in_root sh -c '
  set -e; cd /tmp; share=/usr/share/qel-gauge-set
  gauge-host play $share/examples/flight.csv --layout $share/examples/panel.ini --modules $share --time TIME:clock \
    --map 390=RPM --map 416=OILT:degF --map 418=OILP:psi --map 425=FUELP:psi --map 753=VOLTS:V --map 364=BATT \
    --set 363=0 --plot chart.png --quiet
  file chart.png | grep -q "PNG image data"'
check "gauge-host --version names its version" in_root sh -c 'gauge-host --version | grep -q "^gauge-host [0-9]"'
check "man gauge-host-play shows its page" in_root sh -c '
  page=$(MANWIDTH=100 man -P cat gauge-host-play) &&
  echo "$page" | grep -q "gauge-host-play - play a recorded engine log" &&
  echo "$page" | grep -q -- "--layout"'
check "apropos finds every page" in_root sh -c 'mandb -q && test "$(apropos -e -s 1 gauge-host gauge-host-play | wc -l)" -eq 2'
# bash-completion loads the completion the first time the command is completed, as a TAB does.
check "gauge-host pl<TAB> completes to play in bash" in_root bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader gauge-host
  function=$(complete -p gauge-host | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(gauge-host pl) COMP_CWORD=1 COMP_LINE="gauge-host pl" COMP_POINT=13
  "$function" gauge-host pl gauge-host
  test "${COMPREPLY[*]}" = play'
check "the zsh completion is where zsh looks" in_root test -f /usr/share/zsh/vendor-completions/_gauge-host

# The comparison can see the package: its files are there while it is installed.
files > "$root/tmp/installed.txt"
check "the file list sees the package" grep -qx /usr/share/qel-gauge-set/Qel_RPM.gau "$root/tmp/installed.txt"
check "apt-get purge --autoremove removes it and what it pulled in" apt_clean purge --autoremove gauge-host
files > "$root/tmp/after.txt"
check "nothing is left behind" diff "$root/tmp/before.txt" "$root/tmp/after.txt"
check "dpkg no longer knows it" in_root sh -c '! dpkg-query -W -f="\${Status}" gauge-host 2>/dev/null | grep -q installed'
exit $status
