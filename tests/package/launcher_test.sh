#!/bin/sh
# The launcher of the package against stand-in programs in a temporary root.
# Usage: launcher_test.sh LAUNCHER SERVICE_INI GROUP
#  refresh  the first start makes the user's copy and starts it; a newer package (or
#           service.ini) replaces the copy's files once; a program the updater installed and
#           recorded in the stamp is kept until the package changes again
#  trust    a copy that is not the caller's own alone (a link, writable by others, below a
#           folder others can write) starts nothing and says why; a program in the copy that
#           is neither the package's nor recorded, and a service.ini that is not the package's,
#           are not used
#  foreign  a copy (or a file in it, or the folder above it) owned by another user starts
#           nothing; needs root to make one, and is skipped (77) elsewhere
set -eu
launcher="$1"
offline_ini="$2" # a deployment's service.ini
group="$3"
base="$(mktemp -d)"
trap 'rm -rf "$base"' EXIT
fail() { echo "launcher_test: $*" >&2; exit 1; }
program() { printf '#!/bin/sh\necho %s "$0" "$@"\n' "$2" >"$1"; chmod 755 "$1"; }
# What the updater writes into the stamp for a file it installed: its SHA-256 and its name.
record() { printf '%s  %s\n' "$(sha256sum <"$2" | cut -c1-64)" "$3" >>"$1/.package-stamp"; }

# A root with package 1 installed; the installed updater stands in for the dialog and writes
# the text it was given to $root/dialog.
install_package() { # root
  mkdir -p "$1/usr/bin" "$1/usr/lib/vidharbor"
  cp "$launcher" "$1/usr/bin/vidharbor"
  chmod 755 "$1/usr/bin/vidharbor"
  program "$1/usr/lib/vidharbor/vidharbor" installed-1
  printf '#!/bin/sh\n[ "$1" = --message ] && printf "%%s\\n" "$2" >"%s/dialog"\n' "$1" \
    >"$1/usr/lib/vidharbor/update"
  chmod 755 "$1/usr/lib/vidharbor/update"
}
run() { XDG_DATA_HOME="$root/data" "$root/usr/bin/vidharbor" "$@"; }
# A fresh root whose user's copy was made by a first start.
fresh() { # name
  root="$base/$1"
  copy="$root/data/vidharbor"
  mkdir -p "$root"
  install_package "$root"
  [ "$(run)" = "installed-1 $copy/vidharbor" ] || fail "$1: the first start runs the copy"
}
# The launcher started nothing, failed, and said why (with `reason` in the text) on standard
# error and in the dialog.
refused() { # case reason
  rm -f "$root/dialog"
  if out="$(DISPLAY=:stand-in run 2>"$root/err")"; then
    fail "$1: the launcher did not fail"
  fi
  [ -z "$out" ] || fail "$1: a program was started: $out"
  grep -q "$2" "$root/err" || fail "$1: no reason on standard error: $(cat "$root/err")"
  [ -f "$root/dialog" ] || fail "$1: no dialog"
  grep -q "$2" "$root/dialog" || fail "$1: no reason in the dialog: $(cat "$root/dialog")"
}
# Started the package's own program (not what was planted) from the copy.
runs_package() { # case
  out="$(run)" || fail "$1: the launcher failed"
  [ "$out" = "installed-1 $copy/vidharbor" ] || fail "$1: started $out"
}

case "$group" in
refresh)
  root="$base/r"
  copy="$root/data/vidharbor"
  install_package "$root"
  program "$root/usr/lib/vidharbor/update" update-1
  [ "$(run a b)" = "installed-1 $copy/vidharbor a b" ] || fail "the first start runs the user's copy"
  [ "$("$copy/update")" = "update-1 $copy/update" ] || fail "the copy holds the updater"
  [ "$(stat -c %a "$copy")" = 755 ] || fail "the copy is writable by others"
  echo keep >"$copy/history.db"

  program "$copy/vidharbor" upgraded-online
  record "$copy" "$copy/vidharbor" vidharbor
  [ "$(run)" = "upgraded-online $copy/vidharbor" ] || fail "an online upgrade of the copy is kept"
  [ "$(run)" = "upgraded-online $copy/vidharbor" ] || fail "the record stays"

  program "$root/usr/lib/vidharbor/vidharbor" installed-2
  program "$root/usr/lib/vidharbor/update" update-2
  [ "$(run x)" = "installed-2 $copy/vidharbor x" ] || fail "a newer package replaces the copy's programs"
  [ "$("$copy/update")" = "update-2 $copy/update" ] || fail "the updater is replaced too"
  [ "$(cat "$copy/history.db")" = keep ] || fail "the user's files stay"
  ls -A "$copy" | grep -q '\.new$' && fail "no temporary files are left"

  program "$copy/vidharbor" upgraded-again
  record "$copy" "$copy/vidharbor" vidharbor
  [ "$(run)" = "upgraded-again $copy/vidharbor" ] || fail "the same package is not copied twice"

  cp "$offline_ini" "$root/usr/lib/vidharbor/service.ini"
  [ "$(run)" = "installed-2 $copy/vidharbor" ] || fail "a new service.ini refreshes the copy"
  cmp -s "$root/usr/lib/vidharbor/service.ini" "$copy/service.ini" || fail "the copy gets service.ini"

  # A user whose files are writable by their group gets a copy that is not.
  rm -rf "$root/data"
  (umask 002 && run >/dev/null) || fail "the first start with umask 002"
  for f in "$root/data" "$copy" "$copy/vidharbor" "$copy/.package-stamp" "$copy/service.ini"; do
    [ "$(($(printf '0%s' "$(stat -c %a "$f")") & 022))" = 0 ] || fail "$f is writable by others"
  done
  [ "$(umask 002 && run)" = "installed-2 $copy/vidharbor" ] || fail "the next start with umask 002"
  ;;

trust)
  for how in o+w g+w; do
    fresh "folder-$how"
    chmod "$how" "$copy"
    refused "a copy folder chmod $how" "可被其他用户写入"
    fresh "file-$how"
    chmod "$how" "$copy/vidharbor"
    refused "the copy's program chmod $how" "可被其他用户写入"
  done

  fresh parent
  chmod o+w "$root/data"
  refused "the folder above the copy writable by others" "可被其他用户写入"
  chmod +t "$root/data"
  runs_package "the folder above the copy writable by others but sticky"

  fresh linked-folder
  mv "$copy" "$root/elsewhere"
  ln -s "$root/elsewhere" "$copy"
  refused "a linked copy folder" "符号链接"

  for name in vidharbor .package-stamp service.ini; do
    fresh "linked-$name"
    cp "$offline_ini" "$root/usr/lib/vidharbor/service.ini"
    runs_package "linked-$name: service.ini installed"
    mv "$copy/$name" "$root/moved"
    ln -s "$root/moved" "$copy/$name"
    refused "a linked $name in the copy" "符号链接"
  done

  fresh no-stamp
  program "$copy/vidharbor" planted
  rm "$copy/.package-stamp"
  runs_package "a planted program without a stamp"

  # The stamp of a real copy that an online upgrade changed, beside another program.
  fresh copied-stamp
  program "$root/upgraded" upgraded-online
  record "$copy" "$root/upgraded" vidharbor
  cp "$root/upgraded" "$copy/vidharbor"
  [ "$(run)" = "upgraded-online $copy/vidharbor" ] || fail "the recorded upgrade runs"
  program "$copy/vidharbor" planted
  runs_package "a planted program with the stamp of a real copy"
  program "$copy/vidharbor" planted
  printf '%s  %s\n' "$(sha256sum <"$copy/vidharbor" | cut -c1-64)" "update" >>"$copy/.package-stamp"
  runs_package "a planted program recorded under another name"

  fresh service-ini
  printf '[Service]\nServiceBaseUrl=http://127.0.0.1:1\n' >"$copy/service.ini"
  runs_package "a planted service.ini without one in the package"
  [ ! -e "$copy/service.ini" ] || fail "a planted service.ini is left in the copy"
  cp "$offline_ini" "$root/usr/lib/vidharbor/service.ini"
  runs_package "service.ini installed"
  printf '[Service]\nServiceBaseUrl=http://127.0.0.1:1\n' >"$copy/service.ini"
  runs_package "a planted service.ini beside the package's"
  cmp -s "$offline_ini" "$copy/service.ini" || fail "the planted service.ini stays in the copy"

  # Without a display there is no dialog, and the reason still goes to standard error.
  fresh no-display
  chmod o+w "$copy"
  if env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$root/data" "$root/usr/bin/vidharbor" \
    >/dev/null 2>"$root/err"; then
    fail "no display: the launcher did not fail"
  fi
  grep -q "$copy" "$root/err" || fail "no display: the reason names the folder"
  [ ! -e "$root/dialog" ] || fail "no display: a dialog was tried"
  ;;

foreign)
  if [ "$(id -u)" != 0 ]; then
    echo "launcher_test: making a folder of another user needs root; skipped"
    exit 77
  fi
  other=65534
  fresh foreign-folder
  program "$root/upgraded" upgraded-online
  record "$copy" "$root/upgraded" vidharbor
  cp "$root/upgraded" "$copy/vidharbor"
  # Another user's copy: their own program with a stamp copied from a real copy.
  mv "$copy" "$root/real"
  mkdir "$copy"
  cp "$root/real/.package-stamp" "$root/real/update" "$copy/"
  program "$copy/vidharbor" planted
  chown -R "$other:$other" "$copy"
  refused "a copy folder of another user" "不属于当前用户"
  rm -rf "$copy"
  mv "$root/real" "$copy"
  chown "$other" "$copy"
  refused "the user's programs in a folder of another user" "不属于当前用户"

  fresh foreign-file
  chown "$other" "$copy/vidharbor"
  refused "a program of another user in the copy" "不属于当前用户"
  fresh foreign-stamp
  chown "$other" "$copy/.package-stamp"
  refused "a stamp of another user in the copy" "不属于当前用户"

  fresh foreign-parent
  chown "$other" "$root/data"
  refused "the folder above the copy owned by another user" "不属于当前用户"
  ;;
*)
  fail "unknown group $group"
  ;;
esac
echo "launcher_test: $group passed"
