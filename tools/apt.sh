# Sourced by tools/setup and tools/setup-cross: apt-get that waits for the package manager.
# Expects SUDO to be set (empty or "sudo").

# Another installation (unattended upgrades, a second tools/setup) may hold the package
# manager's locks: wait for it, up to ten minutes, rather than fail. apt waits for the dpkg
# lock itself when given DPkg::Lock::Timeout, but not for the package lists' lock of
# "update": that refusal is tried again every two seconds.
lock_wait=600
apt_get() { # apt-get arguments...
  local errors waited=0 told=0 rc
  errors="$(mktemp)"
  while true; do
    rc=0
    $SUDO env LC_ALL=C apt-get -o "DPkg::Lock::Timeout=$lock_wait" "$@" >/dev/null 2>"$errors" || rc=$?
    if [ $rc -eq 0 ] || ! grep -q '^E: Could not get lock' "$errors" || [ $waited -ge $lock_wait ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return $rc
    fi
    if [ $told -eq 0 ]; then
      echo "$(basename "$0"): another installation holds the package manager's lock; waiting for it"
      told=1
    fi
    sleep 2
    waited=$((waited + 2))
  done
}

