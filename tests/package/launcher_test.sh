#!/bin/sh
# The launcher of the package against stand-in programs in a temporary root: the first start
# makes the user's copy and starts it; a newer package (or service.ini) replaces the copy's
# files once, and
# a copy changed since (an online upgrade) is kept until the package changes again.
set -eu
launcher="$1"
offline_ini="$2" # a deployment's service.ini
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/usr/lib/vidharbor"
cp "$launcher" "$root/usr/bin/vidharbor"
chmod +x "$root/usr/bin/vidharbor"
program() { printf '#!/bin/sh\necho %s "$0" "$@"\n' "$2" >"$1"; chmod +x "$1"; }
fail() { echo "launcher_test: $*" >&2; exit 1; }
export XDG_DATA_HOME="$root/data"
copy="$root/data/vidharbor"
run() { "$root/usr/bin/vidharbor" "$@"; }

program "$root/usr/lib/vidharbor/vidharbor" installed-1
program "$root/usr/lib/vidharbor/update" update-1
[ "$(run a b)" = "installed-1 $copy/vidharbor a b" ] || fail "the first start runs the user's copy"
[ "$("$copy/update")" = "update-1 $copy/update" ] || fail "the copy holds the updater"
echo keep >"$copy/history.db"

program "$copy/vidharbor" upgraded-online
[ "$(run)" = "upgraded-online $copy/vidharbor" ] || fail "an online upgrade of the copy is kept"

program "$root/usr/lib/vidharbor/vidharbor" installed-2
program "$root/usr/lib/vidharbor/update" update-2
[ "$(run x)" = "installed-2 $copy/vidharbor x" ] || fail "a newer package replaces the copy's programs"
[ "$("$copy/update")" = "update-2 $copy/update" ] || fail "the updater is replaced too"
[ "$(cat "$copy/history.db")" = keep ] || fail "the user's files stay"
ls -A "$copy" | grep -q '\.new$' && fail "no temporary files are left"

program "$copy/vidharbor" upgraded-again
[ "$(run)" = "upgraded-again $copy/vidharbor" ] || fail "the same package is not copied twice"

cp "$offline_ini" "$root/usr/lib/vidharbor/service.ini"
[ "$(run)" = "installed-2 $copy/vidharbor" ] || fail "a new service.ini refreshes the copy"
cmp -s "$root/usr/lib/vidharbor/service.ini" "$copy/service.ini" || fail "the copy gets service.ini"
echo "launcher_test: passed"
