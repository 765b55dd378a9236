#!/usr/bin/env bash
# The install as users make it, from a build tree:
#  - per-user: `cmake --install BUILD --prefix ~/.local` run by an unprivileged
#    user (as root: nobody, through setpriv) writes nothing outside the prefix,
#    the unit starts that prefix's executable and sits where systemd looks,
#    and the installed popup, status, import/export and service work from it;
#  - system: DESTDIR=... --prefix /usr puts the same files under /usr and /etc.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/pellor-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }
ok() { echo "ok: $*"; }

# What `cmake --install` reads, staged where the unprivileged user can read
# it (a CI clone may sit below a directory that user cannot enter), with the
# tree's paths pointing at the staged copy.
stage="$work/stage"
mkdir -p "$stage/src" "$stage/build"
cp -r "$src/data" "$src/LICENSE" "$stage/src/"
(cd "$build" && find . -name cmake_install.cmake -print0 | xargs -0 cp --parents -t "$stage/build")
cp "$build/pellor-calendar" "$build/pellor-popup.so" "$build/pellor-sync.so" "$stage/build/"
cp -r "$build/package" "$stage/build/"
mkdir -p "$stage/build/data" && cp -r "$build/data/man" "$stage/build/data/"
find "$stage/build" -name cmake_install.cmake -print0 |
  xargs -0 sed -i -e "s#$build#$stage/build#g" -e "s#$src#$stage/src#g"

user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$work"
  user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
as_user() { env -i PATH=/usr/bin:/bin HOME="$work/home" "${user[@]}" "$@"; }

# Per-user install.
home="$work/home"
prefix="$home/.local"
as_user mkdir -p "$home"
as_user cmake --install "$stage/build" --prefix "$prefix" >"$work/user-install.log" 2>&1 ||
  { cat "$work/user-install.log" >&2; fail "the per-user install"; }
ok "an unprivileged user installs into $prefix"
outside="$(grep -v "^$prefix/" "$stage/build/install_manifest.txt" || true)"
[ -z "$outside" ] || fail "files outside the prefix: $outside"
ok "every installed file is inside the prefix"
unit="$prefix/share/systemd/user/pellor-calendar.service"
grep -qx "ExecStart=$prefix/bin/pellor-calendar service" "$unit" || fail "ExecStart of $unit: $(grep ExecStart "$unit")"
ok "the user unit is in share/systemd/user and starts $prefix/bin/pellor-calendar"
for f in share/pellor-calendar/style.css share/pellor-calendar/themes/nord.css \
         share/man/man1/pellor-calendar.1.gz share/man/man5/pellor-calendar.5.gz \
         share/bash-completion/completions/pellor-calendar; do
  [ -f "$prefix/$f" ] || fail "$prefix/$f is missing"
done
ok "style sheet, themes, manual pages and completions are in the prefix"
"$here/installed_check.py" "$prefix" ${user:+--user nobody} || fail "the per-user install does not run"

# An executable without its module says where it looked.
mkdir -p "$work/lonely/bin"
cp "$prefix/bin/pellor-calendar" "$work/lonely/bin/"
out="$(env -i PATH=/usr/bin:/bin HOME="$work/lonely" DISPLAY=:99999 "$work/lonely/bin/pellor-calendar" show 2>&1)" && fail "a popup without its module started"
for tried in "$work/lonely/bin/pellor-popup.so (not found)" "$work/lonely/lib/pellor-calendar/pellor-popup.so (not found)"; do
  case "$out" in *"$tried"*) ;; *) fail "the error does not name $tried: $out" ;; esac
done
ok "without its module the popup names every path tried: $out"

# System install into a staging root: the same files under /usr and /etc.
dest="$work/dest"
DESTDIR="$dest" cmake --install "$build" --prefix /usr >"$work/system-install.log" 2>&1 ||
  { cat "$work/system-install.log" >&2; fail "the system install"; }
(cd "$dest" && find . -type f | sed 's#^\./#/#' | sort) >"$work/system-files"
cat "$work/system-files"
for f in /usr/bin/pellor-calendar /etc/pellor-calendar/style.css /etc/pellor-calendar/themes/dark.css \
         /etc/pellor-calendar/themes/light.css /etc/pellor-calendar/themes/nord.css \
         /usr/lib/systemd/user/pellor-calendar.service /usr/share/man/man1/pellor-calendar.1.gz \
         /usr/share/man/man5/pellor-calendar.5.gz /usr/share/bash-completion/completions/pellor-calendar \
         /usr/share/zsh/vendor-completions/_pellor-calendar \
         /usr/share/fish/vendor_completions.d/pellor-calendar.fish \
         /usr/share/doc/pellor-calendar/copyright /usr/share/doc/pellor-calendar/changelog.gz; do
  grep -qx "$f" "$work/system-files" || fail "$f is not in the system install"
done
grep -q '^/usr/lib/.*pellor-calendar/pellor-popup.so$' "$work/system-files" || fail "no popup module under /usr/lib"
grep -q '^/usr/lib/.*pellor-calendar/pellor-sync.so$' "$work/system-files" || fail "no sync module under /usr/lib"
grep -qx "ExecStart=/usr/bin/pellor-calendar service" "$dest/usr/lib/systemd/user/pellor-calendar.service" ||
  fail "the system unit's ExecStart"
[ "$(grep -vc '^/usr/\|^/etc/pellor-calendar/' "$work/system-files")" -eq 0 ] || fail "files outside /usr and /etc/pellor-calendar"
# The same files as the per-user install: /etc/pellor-calendar stands for share/pellor-calendar
# (lintian's overrides are for the package, which a system install makes).
(cd "$prefix" && find . -type f | sed 's#^\./#/usr/#' | sed 's#^/usr/share/systemd/user/#/usr/lib/systemd/user/#' |
  sed 's#^/usr/share/pellor-calendar/#/etc/pellor-calendar/#' | sed 's#^/usr/lib/[^/]*/pellor-calendar/#/usr/lib/pellor-calendar/#' | sort) >"$work/user-files"
grep -vx '/usr/share/lintian/overrides/pellor-calendar' "$work/system-files" |
  sed 's#^/usr/lib/[^/]*/pellor-calendar/#/usr/lib/pellor-calendar/#' | sort >"$work/system-files.cmp"
diff "$work/user-files" "$work/system-files.cmp" || fail "the per-user and system installs differ"
ok "a system install puts the same files under /usr and /etc"
