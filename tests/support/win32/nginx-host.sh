#!/bin/bash
# nginx-host.sh CONTROL_PORT PREFIX ERROR_LOG CONF: nginx on the Linux side
# for a test that runs under Wine (win32/NginxProcess.cpp starts this
# script). It connects to the test on 127.0.0.1:CONTROL_PORT, starts nginx,
# and keeps it until the test sends a line or closes the connection (or
# ends, which closes it), or nginx ends by itself; then it ends nginx and
# closes the connection, which tells the test that nginx is gone.
set -u
exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
/usr/sbin/nginx -p "$2" -e "$3" -c "$4" </dev/null >/dev/null 2>&1 &
nginx=$!
while kill -0 "$nginx" 2>/dev/null; do
    status=0
    read -r -t 0.2 -u 3 _ || status=$?
    # Above 128: the wait timed out; anything else is a line or the end.
    [ "$status" -gt 128 ] || break
done
kill -TERM "$nginx" 2>/dev/null
for _ in $(seq 50); do
    kill -0 "$nginx" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$nginx" 2>/dev/null
wait "$nginx" 2>/dev/null
exec 3>&-
