#!/usr/bin/env bash
# tools/setup while another installation holds the package manager's locks, against stand-ins
# for dpkg-query, apt-get and sudo that behave as apt 2.6 does (measured): "update" fails at
# once with exit code 100 while the package lists' lock is held, whatever DPkg::Lock::Timeout
# says; "install" waits for the dpkg lock up to DPkg::Lock::Timeout and fails at once without
# it. Nothing real is installed.
set -euo pipefail
setup="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Every package is missing.
cat >"$work/bin/dpkg-query" <<'END'
#!/bin/sh
exit 1
END
cat >"$work/bin/sudo" <<'END'
#!/bin/sh
exec "$@"
END
# The other installation holds the package lists' lock until the time in $work/lists-until and
# the dpkg lock until the time in $work/dpkg-until.
cat >"$work/bin/apt-get" <<'END'
#!/usr/bin/env bash
echo "$*" >>"$FAKE_APT_DIR/calls"
timeout=0
for arg in "$@"; do
  case "$arg" in DPkg::Lock::Timeout=*) timeout="${arg#*=}" ;; esac
done
for arg in "$@"; do
  case "$arg" in
    update)
      if [ "$(date +%s)" -lt "$(cat "$FAKE_APT_DIR/lists-until")" ]; then
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
        echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
        exit 100
      fi
      exit 0 ;;
    install)
      now="$(date +%s)"
      until_time="$(cat "$FAKE_APT_DIR/dpkg-until")"
      if [ "$now" -lt "$until_time" ]; then
        if [ $((now + timeout)) -lt "$until_time" ]; then
          echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
          exit 100
        fi
        sleep $((until_time - now))
      fi
      [ -z "${FAKE_APT_UNKNOWN:-}" ] || { echo "E: Unable to locate package $FAKE_APT_UNKNOWN" >&2; exit 100; }
      echo installed >>"$FAKE_APT_DIR/installed"
      exit 0 ;;
  esac
done
exit 0
END
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" FAKE_APT_DIR="$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

held() { # seconds of the lists' lock, seconds of the dpkg lock
  echo $(($(date +%s) + $1)) >"$work/lists-until"
  echo $(($(date +%s) + $2)) >"$work/dpkg-until"
}

# The lists' lock, then the dpkg lock, held for a moment: the run waits and installs.
for locks in "4 0" "0 3"; do
  rm -f "$work/installed" "$work/calls"
  held $locks
  rc=0
  "$setup" >"$work/out" 2>"$work/err" || rc=$?
  [ $rc -eq 0 ] || fail "exit code $rc while a lock was held for a moment ($locks): $(cat "$work/err")"
  [ -f "$work/installed" ] || fail "nothing installed ($locks)"
  grep -q "waiting for it" "$work/out" || [ "$locks" = "0 3" ] ||
    fail "no notice of the wait: $(cat "$work/out")"
done

# Another failure is not waited out: it is shown, and the exit code is apt's.
rm -f "$work/installed" "$work/calls"
held 0 0
rc=0
FAKE_APT_UNKNOWN=chromium "$setup" >"$work/out" 2>"$work/err" || rc=$?
[ $rc -eq 100 ] || fail "exit code $rc for a missing package"
grep -q "Unable to locate package chromium" "$work/err" || fail "the reason was not shown"
[ "$(grep -c ' install' "$work/calls")" -eq 1 ] || fail "a failure that is not the lock was tried again"
echo "tools/setup waits for the package manager's lock"
