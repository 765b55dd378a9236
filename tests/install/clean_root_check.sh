#!/usr/bin/env bash
# The package as a new user meets it: `apt-get install ./<package>.deb` into
# a copy of a minimal root of the Debian release it was built for
# (scripts/debian-root SUITE), where only the package's own dependencies come
# in, and among them what the program opens with dlopen and what the settings
# button's icon is drawn from; then, as an unprivileged user there,
# what installed_check.py runs (--version, status, imports and exports with
# time zones, the reminder service against the test notification server);
# then `apt-get purge`, which must leave nothing of the package behind, not
# even the configuration file that `pellor-calendar config` creates.
#   clean_root_check.sh SOURCE_DIR DEB [SUITE]   (SUITE: bookworm unless
#                                                 given; as root: it uses chroot)
set -euo pipefail
src="$(cd "$1" && pwd)"
deb="$(realpath "$2")"
suite="${3:-bookworm}"
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }
[ "$(id -u)" -eq 0 ] || fail "the clean-root check needs root (it uses chroot)"

template="$("$src/scripts/debian-root" "$suite")"
# Packages fetched for earlier runs, kept beside the cached root (and made
# anew with it), so that a run downloads only what changed.
archives="$template.archives"
mkdir -p "$archives"
work="$(mktemp -d "$(dirname "$template")/.clean-root.XXXXXX")"
root="$work/root"
mounted=()
cleanup() {
  local m
  # What was downloaded serves the next run, whatever became of this one.
  cp -ln "$root"/var/cache/apt/archives/*.deb "$archives/" 2>/dev/null || true
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  for m in "${mounted[@]}"; do
    if mountpoint -q "$m"; then echo "clean-root: $m is still mounted; $work is left in place" >&2; return; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
cp -a "$template" "$root"
rm -f "$root/.complete"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
cp -l "$archives"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
# Programs in the root read /proc (apt's and dbus's helpers, Python).
mount -t proc proc "$root/proc"
mounted+=("$root/proc")

in_root_at() {
  local dir="$1"
  shift
  chroot "$root" /usr/bin/env -i -C "$dir" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"
}
in_root() { in_root_at / "$@"; }
apt_in_root() { in_root_at "$1" DEBIAN_FRONTEND=noninteractive apt-get -q -y "${@:2}" </dev/null >>"$work/apt.log" 2>&1; }

mkdir -p "$root/tmp/package"
cp "$deb" "$root/tmp/package/"
name="$(basename "$deb")"
in_root apt-get -q update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update in the clean root"; }
# The installed packages, one a line, each followed by the names it provides:
# Debian 13 renamed libraries for the 64-bit time_t (libical3t64) and the new
# package provides the name that the package and cmake/dlopen-libraries use.
installed() {
  in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' |
    awk '$1 == "ii"' | sed -E 's/^ii +//; s/ \([^)]*\)//g; s/,//g; s/ +$//'
}
installed >"$work/before"
apt_in_root /tmp/package --no-install-recommends install "./$name" ||
  { cat "$work/apt.log" >&2; fail "apt-get install ./$name"; }
installed >"$work/after"
ok "apt-get install ./$name in a minimal Debian $suite root brought $(($(wc -l <"$work/after") - $(wc -l <"$work/before"))) packages"
# The installed package of that name or, failing one, those that provide it.
answering() {
  awk -v name="$2" '$1 == name { print $1; found = 1 }
    { for (i = 2; i <= NF; i++) if ($i == name) providers = providers $1 " " }
    END { if (!found && providers != "") print providers }' "$1"
}
came_with_package() {
  local dependency="$1" now earlier
  now="$(answering "$work/after" "$dependency")"
  [ -n "$now" ] || fail "$dependency did not come with the package"
  earlier="$(answering "$work/before" "$dependency")"
  [ -z "$earlier" ] || fail "$dependency was in the root before (as ${earlier% }): the check proves nothing"
  printf '%s ' "$dependency$([ "$now" = "$dependency" ] || printf ' (as %s)' "${now% }")"
}
# What the program opens with dlopen must have come with the package.
came="$(for dependency in $(awk '/^lib/ { print $2 }' "$src/cmake/dlopen-libraries"); do came_with_package "$dependency"; done)"
ok "the libraries it opens with dlopen came with it: ${came% }"
# So must what GTK draws the settings button's icon from: the icon theme and
# the loader of the SVG files that Debian 13's Adwaita has only.
came="$(for dependency in adwaita-icon-theme librsvg2-common; do came_with_package "$dependency"; done)"
ok "the icon theme and the SVG loader came with it: ${came% }"

# The test notification server's needs, and gdk-pixbuf's command-line loader,
# added only now.
apt_in_root / --no-install-recommends install python3-dbusmock dbus-daemon dbus-bin libgdk-pixbuf2.0-bin ||
  { cat "$work/apt.log" >&2; fail "installing the test tools"; }
# The popup cannot open here, but the icon can be loaded the way GTK loads it:
# the theme's SVG of it through gdk-pixbuf, whose loader list the SVG loader's
# install must have updated.
icon="$(sed -n 's/.*kSettingsIconName *= *"\([^"]*\)".*/\1/p' "$src/src/ui/gtk/widgets.hpp")"
[ -n "$icon" ] || fail "found no settings icon name in src/ui/gtk/widgets.hpp"
svg="$(cd "$root" && find usr/share/icons/Adwaita -name "$icon.svg" | head -1)"
[ -n "$svg" ] || fail "the Adwaita theme in the $suite root has no $icon.svg"
if ! in_root gdk-pixbuf-thumbnailer -s 32 "/$svg" /tmp/settings-icon.png >"$work/icon.log" 2>&1 ||
  [ ! -s "$root/tmp/settings-icon.png" ]; then
  cat "$work/icon.log" >&2
  fail "gdk-pixbuf could not load /$svg"
fi
ok "gdk-pixbuf draws the settings icon from /$svg"
mkdir -p "$root/tmp/check"
cp -r "$src/tests/install" "$src/tests/tools" "$root/tmp/check/"
chmod -R a+rX "$root/tmp/check"
in_root /usr/bin/python3 /tmp/check/install/installed_check.py /usr --user nobody --skip-popup ||
  fail "the installed program in the clean root"

# `pellor-calendar config` opens the system file in an editor in a terminal
# through sudo; stand-ins for the three write the file as an editor would.
mkdir -p "$root/tmp/fake"
printf '#!/bin/sh\n[ "$1" = -e ] && shift\nexec "$@"\n' >"$root/tmp/fake/terminal"
printf '#!/bin/sh\nexec "$@"\n' >"$root/tmp/fake/sudo"
printf '#!/bin/sh\nprintf "[appearance]\\nfont_size = 14\\n" >"$1"\n' >"$root/tmp/fake/editor"
chmod 755 "$root"/tmp/fake/*
in_root PATH=/tmp/fake:/usr/bin:/bin TERMINAL=/tmp/fake/terminal EDITOR=/tmp/fake/editor pellor-calendar config
for _ in $(seq 100); do [ -s "$root/etc/pellor-calendar/config.toml" ] && break; sleep 0.1; done
[ -s "$root/etc/pellor-calendar/config.toml" ] || fail "pellor-calendar config made no /etc/pellor-calendar/config.toml"
ok "pellor-calendar config wrote /etc/pellor-calendar/config.toml"

dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's#^\./#/#' -e 's#/$##' | grep -v '^/*$' >"$work/files"
apt_in_root / purge pellor-calendar || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
left="$(cd "$root" && find etc -path '*pellor*' | sed 's#^#/#')"
[ -z "$left" ] || fail "left in /etc after the purge: $left"
while read -r f; do
  if [ -e "$root$f" ] && [ ! -d "$root$f" ]; then fail "left after the purge: $f"; fi
done <"$work/files"
status="$(in_root dpkg-query -W -f='${db:Status-Abbrev}' pellor-calendar 2>/dev/null || true)"
[ -z "$status" ] || [ "$status" = "un " ] || fail "dpkg still knows the package after the purge: '$status'"
ok "apt-get purge leaves nothing of the package behind, in /etc or elsewhere"

echo "clean Debian root: all checks passed"
