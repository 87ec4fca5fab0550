#!/usr/bin/env bash
# cli_end_to_end_test.sh BUILD_DIR: zorvath-cli.exe and zorvath-publish.exe
# under Wine against nginx on a free loopback port (nginx stays on the Linux
# side; Wine programs reach 127.0.0.1). A game with nested folders is
# published with zorvath-publish.exe and fetched with zorvath-cli.exe into a
# folder with a Chinese name, every file exact; a run killed in the middle of
# a file, served slowly, is resumed from its partial with a range request;
# the folder is remembered in the registry and found again by the next run;
# --json writes one object a line; a name in code page 936 is fetched under
# a Chinese locale to its Unicode name; a list naming a file outside the
# folder is refused and nothing is written outside; a list naming a device
# (nul.txt) is refused with its line; the folder is shown ending in '\'.
# Skipped (77) without nginx.
set -euo pipefail
build=$(cd "$1" && pwd)
root=$build/e2e
prefix=$build/wineprefix
wine_run="$(cd "$(dirname "$0")/../.." && pwd)/cmake/wine-run"
export WINEPREFIX=$prefix WINEDEBUG=-all
[ -x /usr/sbin/nginx ] || exit 77
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' || { echo "the zh_CN.UTF-8 locale is missing (scripts/windows makes it)" >&2; exit 1; }

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

rm -rf "$root"
mkdir -p "$root/www/game/data/maps/forest" "$root/nginx/logs" "$root/nginx/tmp" "$root/run" "$root/outside"
game=$root/www/game
printf 'level 1\n' > "$game/data/maps/level1.map"
printf 'forest\n' > "$game/data/maps/forest/trees.map"
head -c 3000000 /dev/urandom > "$game/data/big.pak"
printf 'readme\n' > "$game/readme.txt"
cp "$build/bin/process_end.exe" "$game/setup.exe" # an installer that ends at once

nginx_pid=""
stop_nginx() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
}
trap stop_nginx EXIT
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# start_nginx: serves $root/www; big.pak slowly (300 KB/s) while the file
# $root/slow exists.
start_nginx() {
    for _ in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 40000))
        port_answers "$port" && continue
        cat > "$root/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $root/nginx/logs/nginx.pid;
error_log $root/nginx/logs/error.log warn;
events { worker_connections 64; }
http {
  access_log $root/nginx/logs/access.log;
  client_body_temp_path $root/nginx/tmp/body;
  proxy_temp_path $root/nginx/tmp/proxy;
  fastcgi_temp_path $root/nginx/tmp/fastcgi;
  uwsgi_temp_path $root/nginx/tmp/uwsgi;
  scgi_temp_path $root/nginx/tmp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root/www;
    location ~ big\\.pak\$ {
      if (-f $root/slow) { set \$limit_rate 300k; }
    }
  }
}
EOF
        /usr/sbin/nginx -p "$root/nginx/" -e "$root/nginx/logs/error.log" -c "$root/nginx/nginx.conf" &
        nginx_pid=$!
        for _ in $(seq 100); do
            port_answers "$port" && return 0
            kill -0 "$nginx_pid" 2>/dev/null || break
            sleep 0.1
        done
        stop_nginx
    done
    fail "nginx did not start"
}

start_nginx
base=http://127.0.0.1:$port/game/
"$wine_run" "$prefix" "$build/bin/zorvath-publish.exe" --base-url "$base" --installer setup.exe \
    --game-version "e2e 1.0" "$(winepath -w "$game")" > "$root/publish.txt" ||
    fail "zorvath-publish.exe: $(cat "$root/publish.txt")"
grep -q 'data\\maps\\forest\\trees.map' "$game/update.txt" || fail "update.txt lacks the nested file"

reg_key=e2e-$$-$RANDOM
cat > "$root/run/config.ini" <<EOF
[settings]
mutex=ZorvathE2E-$reg_key
update=${base}update.txt
setup=${base}setup.txt
guanwang=http://127.0.0.1:$port/
zhuce=http://127.0.0.1:$port/
ad=http://127.0.0.1:$port/
reg_key=$reg_key
dir=ZorvathE2E
EOF
# A folder named beyond the ANSI code page of the runs below (1252): paths
# and arguments travel as UTF-16.
folder=$root/下载
mkdir -p "$folder"
folder_w=$(winepath -w "$folder")
cli() { (cd "$root/run" && "$wine_run" "$prefix" "$build/bin/zorvath-cli.exe" "$@"); }
same_files() {
    for f in data/big.pak data/maps/level1.map data/maps/forest/trees.map readme.txt setup.exe; do
        cmp -s "$game/$f" "$folder/$f" || return 1
    done
}

# A run killed in the middle of the slowly served file leaves a partial; the
# next run goes on from it with a range request.
touch "$root/slow"
(cd "$root/run" && exec "$wine_run" "$prefix" "$build/bin/zorvath-cli.exe" --folder "$folder_w" --quiet) \
    > "$root/first.txt" 2>&1 &
first=$!
partial=""
for _ in $(seq 200); do
    partial=$(find "$folder" -name 'big.pak*.tmp' -size +100k 2>/dev/null | head -n 1)
    [ -n "$partial" ] && break
    sleep 0.1
done
kill -KILL "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true
[ -n "$partial" ] || fail "no partial of big.pak while it was fetched: $(cat "$root/first.txt")"
rm -f "$root/slow"
cli --folder "$folder_w" > "$root/second.txt" 2>&1 || fail "resumed run: $(cat "$root/second.txt")"
same_files || fail "files differ after the resumed run"
# The folder is shown as Windows writes it, ending in a backslash.
grep -qF "下载路径: $folder_w\\" "$root/second.txt" || fail "folder line: $(grep -F '下载路径' "$root/second.txt")"
grep -q '"GET /game/data/big.pak HTTP/[0-9.]*" 206' "$root/nginx/logs/access.log" ||
    fail "no range request for the partial: $(grep big.pak "$root/nginx/logs/access.log")"

# Remembered in the registry, used by the next run without --folder.
# reg.exe writes in the console's code page: 936 in a Chinese locale.
reg=$(LC_ALL=zh_CN.UTF-8 "$wine_run" "$prefix" reg query 'HKLM\Software\Wow6432Node\Vonmark\Halvane\Download' \
    /v "$reg_key" 2>&1 | iconv -f GBK -t UTF-8 || true)
printf '%s' "$reg" | grep -qF "$folder_w" || fail "registry: $reg"
cli --json > "$root/json.txt" 2> "$root/json-errors.txt" ||
    fail "run with the remembered folder: $(cat "$root/json.txt" "$root/json-errors.txt")"
grep -qF "$(printf '%s' "$folder_w" | sed 's/\\/\\\\/g')" "$root/json.txt" || fail "remembered folder not used: $(cat "$root/json.txt")"
while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
    '{"event":"'*'}') ;;
    *) fail "--json line: $line" ;;
    esac
done < "$root/json.txt"

# A name in the ANSI code page of a Chinese-language system (936), as the
# server keeps it, fetched under a Chinese locale (Wine takes code page 936
# from it) to its Unicode name.
gbk_name=$(printf '\xd3\xce\xcf\xb7\\\xcb\xb5\xc3\xf7.txt') # 游戏\说明.txt
mkdir -p "$game/$(printf '\xd3\xce\xcf\xb7')"
printf 'chinese\n' > "$game/$(printf '\xd3\xce\xcf\xb7/\xcb\xb5\xc3\xf7.txt')"
sum=$(md5sum < "$game/$(printf '\xd3\xce\xcf\xb7/\xcb\xb5\xc3\xf7.txt')" | cut -d' ' -f1)
printf '%s,%s\n' "$gbk_name" "$sum" >> "$game/update.txt"
LC_ALL=zh_CN.UTF-8 cli --folder "$folder_w" > "$root/chinese.txt" 2>&1 || fail "chinese name: $(cat "$root/chinese.txt")"
cmp -s "$game/$(printf '\xd3\xce\xcf\xb7/\xcb\xb5\xc3\xf7.txt')" "$folder/游戏/说明.txt" ||
    fail "chinese name: $(ls -R "$folder")"

# A list naming a file outside the folder: refused with its name, nothing written.
sed -i '4,$d' "$game/update.txt"
printf '..\\outside\\evil.sh,%s\n' "$(printf '0%.0s' $(seq 32))" >> "$game/update.txt"
status=0
cli --folder "$folder_w" > "$root/evil.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "traversal list: status $status: $(cat "$root/evil.txt")"
grep -qF '..\outside\evil.sh' "$root/evil.txt" || fail "traversal list: $(cat "$root/evil.txt")"
[ -z "$(find "$root/outside" -mindepth 1)" ] || fail "something was written outside the folder"

# A list naming a device (a name no Windows folder can hold): refused with
# its line, and no such file made.
sed -i '4,$d' "$game/update.txt"
printf 'data\\nul.txt,%s\n' "$(printf '0%.0s' $(seq 32))" >> "$game/update.txt"
status=0
cli --folder "$folder_w" > "$root/device.txt" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "device-name list: status $status: $(cat "$root/device.txt")"
grep -qF 'update.txt 第4行的文件名含有Windows的设备名' "$root/device.txt" || fail "device-name list: $(cat "$root/device.txt")"
grep -qF 'data\nul.txt' "$root/device.txt" || fail "device-name list: $(cat "$root/device.txt")"
[ ! -e "$folder/data/nul.txt" ] || fail "device-name list: data/nul.txt was made"
echo "1 passed, 0 failed"
