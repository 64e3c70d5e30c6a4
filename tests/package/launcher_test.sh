#!/bin/sh
# The launcher of the package against stand-in programs in a temporary root: it starts the
# installed program until a copy exists, then the copy; a newer package replaces the copy's
# programs once, and a copy changed since (an online upgrade) is kept until the package
# changes again.
set -eu
launcher="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/usr/lib/vidharbor" "$root/data/vidharbor/config"
cp "$launcher" "$root/usr/bin/vidharbor"
chmod +x "$root/usr/bin/vidharbor"
program() { printf '#!/bin/sh\necho %s "$@"\n' "$2" >"$1"; chmod +x "$1"; }
fail() { echo "launcher_test: $*" >&2; exit 1; }
export XDG_DATA_HOME="$root/data"
run() { "$root/usr/bin/vidharbor" "$@"; }

program "$root/usr/lib/vidharbor/vidharbor" installed-1
program "$root/usr/lib/vidharbor/update" update-1
rmdir "$root/data/vidharbor/config" "$root/data/vidharbor"
[ "$(run a b)" = "installed-1 a b" ] || fail "without a copy the installed program starts"

mkdir -p "$root/data/vidharbor/config"
program "$root/data/vidharbor/vidharbor" copy-1
echo keep >"$root/data/vidharbor/config/config.ini"
[ "$(run)" = "copy-1" ] || fail "the copy starts once it exists"

program "$root/data/vidharbor/vidharbor" upgraded-online
[ "$(run)" = "upgraded-online" ] || fail "an online upgrade of the copy is kept"

program "$root/usr/lib/vidharbor/vidharbor" installed-2
program "$root/usr/lib/vidharbor/update" update-2
[ "$(run x)" = "installed-2 x" ] || fail "a newer package replaces the copy's programs"
[ "$("$root/data/vidharbor/update")" = "update-2" ] || fail "the updater is replaced too"
[ "$(cat "$root/data/vidharbor/config/config.ini")" = keep ] || fail "settings stay"
ls -A "$root/data/vidharbor" | grep -q '\.new$' && fail "no temporary files are left"

program "$root/data/vidharbor/vidharbor" upgraded-again
[ "$(run)" = "upgraded-again" ] || fail "the package is not installed twice"
echo "launcher_test: passed"
