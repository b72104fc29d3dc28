#!/usr/bin/env bash
# Runs a command beside a CUPS scheduler of its own: configuration, queues, spool, logs and state all
# live in a fresh folder, the scheduler listens only on a socket there, and CUPS_SERVER points the
# command's lp, lpstat and lpadmin at it. The system's CUPS configuration and scheduler are left alone;
# the scheduler and its folder are gone when the command ends.
#
#     scripts/with-private-cupsd.sh build/tests/delivery_tests --gtest_filter='CUPS*'
set -euo pipefail
if (($# == 0)); then
    echo "usage: $0 command [argument …]" >&2
    exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/lumabo-cupsd.XXXXXX")
pid=""
stop() {
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap stop EXIT

mkdir -p "$root"/{spool/tmp,cache,state/certs,log,ppd}
# Filters and backends run as the scheduler's unprivileged user; they read the spool and write the
# queues' output through these folders.
chmod 0755 "$root" "$root/spool" "$root/cache" "$root/state" "$root/log" "$root/ppd"
chmod 1777 "$root/spool/tmp"
socket="$root/cups.sock"

cat >"$root/cups-files.conf" <<EOF
ServerRoot $root
RequestRoot $root/spool
TempDir $root/spool/tmp
CacheDir $root/cache
StateDir $root/state
ErrorLog $root/log/error_log
AccessLog $root/log/access_log
PageLog $root/log/page_log
Printcap $root/printcap
FileDevice Yes
EOF

# Reachable only through the socket in the folder, so every client there may administer it.
cat >"$root/cupsd.conf" <<EOF
LogLevel warn
Listen $socket
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

/usr/sbin/cupsd -f -c "$root/cupsd.conf" -s "$root/cups-files.conf" &
pid=$!
export CUPS_SERVER="$socket"
for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q 'is running' && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if ! lpstat -r 2>/dev/null | grep -q 'is running'; then
    echo "with-private-cupsd: the scheduler did not start:" >&2
    cat "$root/log/error_log" >&2 2>/dev/null || true
    exit 1
fi

status=0
"$@" || status=$?
exit "$status"
