#!/usr/bin/env bash
# Whole-process benchmarks: start-up against a trivial C program, the three
# lists and create against curl doing the same exchange, and how the lists
# scale from 1 000 to 100 000 records (time per record, peak resident
# memory); then get and the lists over HTTPS, with stunnel4 as a TLS
# terminator in front of the service; then the one-time list at 10 000,
# 100 000 and 500 000 records against curl fetching the same bytes from
# nginx, which serves them as files (plain and TLS 1.3), and the service's
# own list against that file.
# Each comparison runs its commands in turn (bench/alternate.c) and compares
# medians; hyperfine's figures, which come from running one command's runs
# after the other's, are printed beside them.
# Runs the local service on a free loopback port with a temporary database
# and a temporary HOME. Usage: bench/cli.sh [--files] [build-dir]
# [earlier-build-dir] (default: build). With an earlier build, its client
# runs every list in turn beside this one and curl, so two builds are
# compared in one run. --files runs the file-server comparisons alone (a
# few minutes less: only one-time schedules are made).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=all
if [ "${1:-}" = --files ]; then
  mode=files
  shift
fi
build=$(realpath -m "${1:-${QUARN_BUILD_DIR:-build}}")

for tool in hyperfine curl python3 cc /usr/bin/time openssl stunnel4 nginx; do
  command -v "$tool" >/dev/null || { echo "cli.sh: $tool is missing (scripts/bootstrap --bench installs it)" >&2; exit 1; }
done
if [ ! -x "$build/quarn-tolvane" ] || [ ! -x "$build/quarn-tolvane-service" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target quarn-tolvane quarn-tolvane-service
fi
work=$(mktemp -d)
# The client is timed as installed: a copy of the file the linker wrote.
# Here the linker's own output started about 0.1 ms slower than a byte-for-
# byte copy of it (a few more page faults), which is all of some start-up
# margins; cmake --install and dpkg both copy.
cp "$build/quarn-tolvane" "$work/quarn-tolvane"
client=$work/quarn-tolvane
earlier=
if [ -n "${2:-}" ]; then
  mkdir -p "$work/earlier"
  cp "$(realpath -m "$2")/quarn-tolvane" "$work/earlier/quarn-tolvane"
  earlier=$work/earlier/quarn-tolvane
fi
# The commands compared for list $2 against the curl command $1: curl, the
# client, and the earlier client if there is one; `stride` of them per list.
stride=2
[ -z "$earlier" ] || stride=3
list_cmds() {
  cmds+=("$1" "$client $2 list")
  [ -z "$earlier" ] || cmds+=("$earlier $2 list")
}
pid=
tls_pid=
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  if [ -n "$tls_pid" ]; then kill "$tls_pid" 2>/dev/null || true; wait "$tls_pid" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf 'int main(void) { return 0; }\n' >"$work/trivial.c"
cc -O2 -o "$work/trivial" "$work/trivial.c"
cc -O2 -o "$work/alternate" bench/alternate.c
curl=$(command -v curl)
first() { echo "${1%% *}"; }

# $1: the address to listen on.
start_service() {
  "$build/quarn-tolvane-service" --listen "$1" --db "$work/data/service.db" \
    >"$work/service.out" 2>>"$work/service.log" &
  pid=$!
  url=
  for _ in $(seq 200); do
    url=$(grep -o 'http://[0-9.:]*' "$work/service.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$url" ] || { echo "cli.sh: the service did not start:" >&2; cat "$work/service.log" >&2; exit 1; }
}
start_service 127.0.0.1:0

export HOME=$work/home
mkdir -p "$HOME"
unset NO_COLOR http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# The trust settings come from the HTTPS section alone.
unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE
key=$(head -n1 "$work/data/api-key")
"$client" config set-url "$url" >/dev/null
"$client" config set-api-key "$key" >/dev/null

# curl reads the key from a file so it never shows in a process listing.
printf 'header = "Authorization: Bearer %s"\nheader = "Content-Type: application/json"\n' "$key" >"$work/curl.conf"
chmod 600 "$work/curl.conf"
list_url=$url/schedules/one-time
message="Reminder: stand-up in five minutes, then the weekly planning session"
body='{"agent_id":"agent-7","message":"'$message'","role":"user","execute_at":"2099-01-01T09:00:00Z"}'
printf '%s' "$body" >"$work/body.json"
# Recurring schedules that never run while the benchmark does (midnight on
# 1 January), so their list stays as filled.
printf '%s' '{"agent_id":"agent-7","message":"'"$message"'","role":"user","cron":"0 0 1 1 *"}' >"$work/recurring.json"

kinds=(onetime recurring results)
declare -A path=([onetime]=/schedules/one-time [recurring]=/schedules/recurring [results]=/results)
declare -A count=([onetime]=0 [recurring]=0 [results]=0)
# Adds schedules of kind $1 up to $2 through the service's API, eight curl
# processes at a time. Each request has its own connection: on a reused one
# each reply took some 25 ms here.
fill_schedules() {
  local kind=$1 want=$2 body=$3 lanes=8 todo per from
  todo=$((want - count[$kind]))
  per=$(((todo + lanes - 1) / lanes))
  for ((lane = 0; lane < lanes; lane++)); do
    from=$((lane * per + 1))
    ((from <= todo)) || break
    local to=$(((lane + 1) * per))
    ((to <= todo)) || to=$todo
    curl -s -f -K "$work/curl.conf" -H "Connection: close" --data-binary "@$body" -o /dev/null \
      "$url${path[$kind]}?n=[$from-$to]" >/dev/null &
  done
  wait_lanes
  count[$kind]=$want
}
# Execution results only come from runs, and 100 000 runs take the runner
# far too long: the benchmark writes the rows into its own temporary
# database. The service holds its database exclusively, so it is stopped
# meanwhile (and the lists it keeps in memory go with it). Every list
# timed here is of a table no write has changed since the list before:
# the service answers it from memory, after its first time.
fill_results() {
  kill "$pid"
  wait "$pid" || true
  python3 - "$work/data/service.db" "${count[results]}" "$1" "$message" <<'PY'
import sqlite3, sys
db, have, want, message = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
con = sqlite3.connect(db, timeout=30)
with con:
    con.executemany(
        "INSERT INTO results (run_id, schedule_id, schedule_type, agent_id, message, executed_at) VALUES (?,?,?,?,?,?)",
        ((f"run_{i:016x}", f"ot_{i:016x}", "one-time", "agent-7", message, "2025-11-12T10:20:01.000000Z")
         for i in range(have, want)))
PY
  start_service "${url#http://}"
  count[results]=$1
}
fill() {
  fill_schedules onetime "$1" "$work/body.json"
  fill_schedules recurring "$1" "$work/recurring.json"
  fill_results "$1"
}
wait_lanes() {
  local p rc=0
  for p in $(jobs -p); do [ "$p" = "$pid" ] || [ "$p" = "$tls_pid" ] || [ "$p" = "$nginx_pid" ] || wait "$p" || rc=1; done
  ((rc == 0)) || { echo "cli.sh: filling the service failed" >&2; exit 1; }
}

# hyperfine's mean wall time in seconds of each command, one per line.
measure() {
  local json=$work/hf.json runs=$1
  shift
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$json" "$@" >/dev/null 2>&1 ||
    { echo "cli.sh: hyperfine failed for: $*" >&2; hyperfine -N --runs 1 "$@" >&2; exit 1; }
  python3 -c 'import json,sys; [print(r["mean"]) for r in json.load(open(sys.argv[1]))["results"]]' "$json"
}
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }
verdict() { python3 -c 'import sys; print("PASS" if float(sys.argv[1]) <= float(sys.argv[2]) else "FAIL")' "$1" "$2"; }
ms() { python3 -c 'import sys; print(f"{float(sys.argv[1]) * 1000:.2f}")' "$1"; }

failed=0
report() {  # name value target unit
  local v
  v=$(verdict "$2" "$3")
  [ "$v" = PASS ] || failed=1
  printf '%-50s %8s   (target <= %s%s)  %s\n' "$1" "$2$4" "$3" "$4" "$v"
}

# A free loopback port.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# A test CA in $1 and a server certificate from it for 127.0.0.1
# (server.pem, server.key); certs/, a hashed directory of the system's
# certificates and the test CA, for the client's SSL_CERT_DIR; bundle.pem,
# the system bundle and the test CA.
make_ca() {
  local d=$1 c
  mkdir -p "$d/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" >/dev/null 2>&1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$d/server.key" -out "$d/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1\n' >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext" -out "$d/server.pem" >/dev/null 2>&1
  for c in /etc/ssl/certs/*.pem; do ln -s "$c" "$d/certs/"; done
  cp "$d/ca.pem" "$d/certs/bench-ca.pem"
  openssl rehash "$d/certs" 2>/dev/null
  cat /etc/ssl/certs/ca-certificates.crt "$d/ca.pem" >"$d/bundle.pem"
}

# HTTPS: stunnel4 terminates TLS in front of the service with a server
# certificate for 127.0.0.1 from a CA made here. The client trusts it
# through SSL_CERT_DIR, a hashed directory holding the system's
# certificates and the test CA. curl runs with --cacert BUNDLE (the
# system bundle plus the test CA: what a plain `curl -s` reads) and with
# --cacert CA (the test CA alone: curl's floor, with no bundle to parse;
# --capath alone does not spare curl its built-in bundle).
https_section() {
  local port id
  tls=$work/tls
  make_ca "$tls"
  port=$(free_port)
  cat >"$tls/stunnel.conf" <<CONF
foreground = yes
pid =
output = $tls/stunnel.log
[service]
accept = 127.0.0.1:$port
connect = ${url#http://}
cert = $tls/server.pem
key = $tls/server.key
CONF
  stunnel4 "$tls/stunnel.conf" >/dev/null 2>&1 &
  tls_pid=$!
  https=https://127.0.0.1:$port
  for _ in $(seq 200); do
    curl -s -o /dev/null --cacert "$tls/ca.pem" "$https/" 2>/dev/null && break
    sleep 0.05
  done
  id=$(curl -s -K "$work/curl.conf" "$list_url" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')
  home=$work/home-tls
  mkdir -p "$home"
  HOME=$home "$client" config set-url "$https" >/dev/null
  HOME=$home "$client" config set-api-key "$key" >/dev/null
  local get_path=/schedules/one-time/$id
  HOME=$home SSL_CERT_DIR=$tls/certs "$client" onetime get "$id" >/dev/null ||
    { echo "cli.sh: onetime get over HTTPS failed" >&2; HOME=$home SSL_CERT_DIR=$tls/certs "$client" onetime get "$id"; exit 1; }

  local bundle="$curl -s -K $work/curl.conf --cacert $tls/bundle.pem -o /dev/null"
  local floor="$curl -s -K $work/curl.conf --cacert $tls/ca.pem -o /dev/null"
  mapfile -t a < <(HOME=$home SSL_CERT_DIR=$tls/certs "$work/alternate" 60 3 \
    "$bundle $https$get_path" "$floor $https$get_path" "$client onetime get $id")
  local g_bundle g_floor g_client
  g_bundle=$(first "${a[0]}") g_floor=$(first "${a[1]}") g_client=$(first "${a[2]}")
  local cmds=() k i=0
  for k in "${kinds[@]}"; do list_cmds "$floor $https${path[$k]}" "$k"; done
  mapfile -t a < <(HOME=$home SSL_CERT_DIR=$tls/certs "$work/alternate" 30 3 "${cmds[@]}")
  local -A l_floor l_client l_earlier
  for k in "${kinds[@]}"; do
    l_floor[$k]=$(first "${a[i]}") l_client[$k]=$(first "${a[i + 1]}")
    [ -z "$earlier" ] || l_earlier[$k]=$(first "${a[i + 2]}")
    i=$((i + stride))
  done
  local peak=0 kb curl_peak
  for _ in 1 2 3; do
    kb=$(HOME=$home SSL_CERT_DIR=$tls/certs /usr/bin/time -f %M "$client" onetime get "$id" 2>&1 >/dev/null | tail -n1)
    ((kb > peak)) && peak=$kb
  done
  curl_peak=$(/usr/bin/time -f %M $bundle "$https$get_path" 2>&1 | tail -n1)

  echo "== HTTPS through stunnel4, 10000 records (medians, in turn)"
  printf '  %-34s %10s ms\n' "curl -s --cacert BUNDLE, get" "$(ms "$g_bundle")" \
    "curl -s --cacert CA, get" "$(ms "$g_floor")" "onetime get" "$(ms "$g_client")"
  for k in "${kinds[@]}"; do
    printf '  %-34s %10s ms\n' "curl -s --cacert CA, $k list" "$(ms "${l_floor[$k]}")" \
      "$k list" "$(ms "${l_client[$k]}")"
    [ -z "$earlier" ] || printf '  %-34s %10s ms (%sx)\n' "$k list, earlier build" "$(ms "${l_earlier[$k]}")" \
      "$(ratio "${l_earlier[$k]}" "${l_floor[$k]}")"
  done
  printf '  peak memory of onetime get: %s KiB (curl with the bundle: %s KiB)\n' "$peak" "$curl_peak"
  report "HTTPS get / curl with the bundle" "$(ratio "$g_client" "$g_bundle")" 0.4 x
  report "HTTPS get / curl with the CA alone" "$(ratio "$g_client" "$g_floor")" 0.9 x
  for k in "${kinds[@]}"; do
    report "HTTPS $k list / curl with the CA alone" "$(ratio "${l_client[$k]}" "${l_floor[$k]}")" 1.0 x
  done
  report "HTTPS get, peak memory in MiB" "$(python3 -c "print(f'{$peak / 1024:.2f}')")" 8 ""
  echo
}

# The three lists at 100 000 records over the tunnel that https_section
# left running, against curl's floor (the test CA alone).
https_lists() {
  local floor="$curl -s -K $work/curl.conf --cacert $tls/ca.pem -o /dev/null" cmds=() k i=0 e
  for k in "${kinds[@]}"; do list_cmds "$floor $https${path[$k]}" "$k"; done
  mapfile -t a < <(HOME=$home SSL_CERT_DIR=$tls/certs "$work/alternate" 12 2 "${cmds[@]}")
  echo "== the lists at 100000 records over HTTPS against curl --cacert CA (medians, in turn)"
  printf '  %-10s %10s %10s %10s' list "curl ms" "list ms" "list/curl"
  [ -z "$earlier" ] && echo || printf ' %10s %13s\n' "earlier ms" "earlier/curl"
  for k in "${kinds[@]}"; do
    printf '  %-10s %10s %10s %10s' "$k" "$(ms "$(first "${a[i]}")")" "$(ms "$(first "${a[i + 1]}")")" \
      "$(ratio "$(first "${a[i + 1]}")" "$(first "${a[i]}")")"
    if [ -n "$earlier" ]; then
      e=$(first "${a[i + 2]}")
      printf ' %10s %13s\n' "$(ms "$e")" "$(ratio "$e" "$(first "${a[i]}")")"
    else
      echo
    fi
    i=$((i + stride))
  done
  i=0
  for k in "${kinds[@]}"; do
    report "HTTPS $k list / curl with the CA alone" "$(ratio "$(first "${a[i + 1]}")" "$(first "${a[i]}")")" 1.0 x
    i=$((i + stride))
  done
  echo
}

# The file server: nginx on two free loopback ports, plain and TLS 1.3 (a
# test CA of its own), with its configuration, logs and temporary files in
# $files, serving $www/N/schedules/one-time: the one-time list of N records
# as the service returned it. One process (master_process off), so it runs
# as whoever runs this script and reads what the script wrote.
files=$work/files
www=$files/www
start_file_server() {
  local plain secure
  make_ca "$files"
  mkdir -p "$www" "$files/tmp"
  plain=$(free_port) secure=$(free_port)
  cat >"$files/nginx.conf" <<CONF
daemon off;
master_process off;
pid $files/nginx.pid;
error_log $files/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $files/tmp/body;
  proxy_temp_path $files/tmp/proxy;
  fastcgi_temp_path $files/tmp/fastcgi;
  uwsgi_temp_path $files/tmp/uwsgi;
  scgi_temp_path $files/tmp/scgi;
  default_type application/json;
  sendfile on;
  tcp_nopush on;
  server {
    listen 127.0.0.1:$plain;
    listen 127.0.0.1:$secure ssl;
    ssl_certificate $files/server.pem;
    ssl_certificate_key $files/server.key;
    ssl_protocols TLSv1.3;
    root $www;
  }
}
CONF
  nginx -p "$files" -e "$files/error.log" -c "$files/nginx.conf" >/dev/null 2>&1 &
  nginx_pid=$!
  file_http=http://127.0.0.1:$plain file_https=https://127.0.0.1:$secure
  for _ in $(seq 200); do
    curl -s -o /dev/null "$file_http/" && curl -s -o /dev/null --cacert "$files/ca.pem" "$file_https/" && return
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "cli.sh: nginx did not start:" >&2
  cat "$files/error.log" >&2
  exit 1
}

# Saves the service's one-time list, as it is now, as the file of $1
# records, with a HOME for the client to fetch it from the file server
# over each transport.
declare -A file_bytes
save_list() {
  local n=$1 t base
  mkdir -p "$www/$n/schedules"
  curl -s -f -K "$work/curl.conf" -o "$www/$n/schedules/one-time" "$list_url"
  file_bytes[$n]=$(wc -c <"$www/$n/schedules/one-time")
  for t in http https; do
    mkdir -p "$work/home-$t-$n"
    base=$file_http
    [ "$t" = http ] || base=$file_https
    HOME=$work/home-$t-$n "$client" config set-url "$base/$n" >/dev/null
    HOME=$work/home-$t-$n "$client" config set-api-key "$key" >/dev/null
  done
}

# Grows the one-time schedules to $1 with copies of the ones there under
# fresh ids of the service's form, written into the database while the
# service is stopped (through the API, 400 000 more take minutes).
grow_onetime() {
  kill "$pid"
  wait "$pid" || true
  python3 - "$work/data/service.db" "$1" <<'PY'
import sqlite3, sys
db, want = sys.argv[1], int(sys.argv[2])
con = sqlite3.connect(db, timeout=30)
with con:
    while (have := con.execute("SELECT count(*) FROM one_time").fetchone()[0]) < want:
        con.execute(
            "INSERT INTO one_time (id, agent_id, message, role, execute_at, execute_unix, created_us) "
            "SELECT 'ot_' || lower(hex(randomblob(8))), agent_id, message, role, execute_at, execute_unix, "
            "created_us + 1 FROM one_time ORDER BY seq LIMIT ?", (want - have,))
PY
  start_service "${url#http://}"
  count[onetime]=$1
}

# The service's one-time list of 100 000 against the same bytes as a file,
# both fetched by `curl -s` in turn.
svc_vs_file() {
  mapfile -t a < <("$work/alternate" 20 3 "$curl -s -K $work/curl.conf -o /dev/null $list_url" \
    "$curl -s -o /dev/null $file_http/100000/schedules/one-time")
  svc_s=$(first "${a[0]}") file_s=$(first "${a[1]}")
}

# The client's one-time list of 10 000, 100 000 and 500 000 records from
# the file server against curl fetching the same file: over plain HTTP
# (`curl -s`) and TLS 1.3 (`curl -s --cacert CA`), each pair in turn;
# peak memory against 1.5 x body + 8 MiB.
files_section() {
  local n t lines kb peak limit e get base
  local -A curl_f list_f earlier_f peak_f target
  target=([http,10000]=0.6 [https,10000]=0.9 [http,100000]=1.1 [https,100000]=1.1 [http,500000]=1.2
    [https,500000]=1.2)
  grow_onetime 500000
  save_list 500000
  for n in 10000 100000 500000; do
    for t in http https; do
      get="$curl -s -o /dev/null" base=$file_http
      [ "$t" = http ] || get="$curl -s --cacert $files/ca.pem -o /dev/null" base=$file_https
      local cmds=("$get $base/$n/schedules/one-time" "$client onetime list")
      [ -z "$earlier" ] || cmds+=("$earlier onetime list")
      lines=$(HOME=$work/home-$t-$n SSL_CERT_DIR=$files/certs "$client" onetime list | wc -l)
      ((lines == n + 1)) ||
        { echo "cli.sh: onetime list from the file server printed $lines lines for $n records" >&2; exit 1; }
      mapfile -t a < <(HOME=$work/home-$t-$n SSL_CERT_DIR=$files/certs "$work/alternate" 20 3 "${cmds[@]}")
      curl_f[$t,$n]=$(first "${a[0]}") list_f[$t,$n]=$(first "${a[1]}")
      [ -z "$earlier" ] || earlier_f[$t,$n]=$(first "${a[2]}")
      peak=0
      for _ in 1 2 3; do
        kb=$(HOME=$work/home-$t-$n SSL_CERT_DIR=$files/certs /usr/bin/time -f %M "$client" onetime list 2>&1 >/dev/null |
          tail -n1)
        ((kb > peak)) && peak=$kb
      done
      peak_f[$t,$n]=$peak
    done
  done
  echo "== onetime list from nginx serving it as a file, against curl (medians of 20, in turn)"
  printf '  %-8s %11s %-6s %9s %9s %10s' records body "" "curl ms" "list ms" "list/curl"
  [ -z "$earlier" ] || printf ' %10s %12s' "earlier ms" "earlier/curl"
  printf ' %9s %9s\n' "peak KiB" "limit KiB"
  for n in 10000 100000 500000; do
    limit=$((3 * file_bytes[$n] / 2 + 8 * 1024 * 1024))
    for t in http https; do
      printf '  %-8s %9s B %-6s %9s %9s %10s' "$n" "${file_bytes[$n]}" "$t" "$(ms "${curl_f[$t,$n]}")" \
        "$(ms "${list_f[$t,$n]}")" "$(ratio "${list_f[$t,$n]}" "${curl_f[$t,$n]}")"
      if [ -n "$earlier" ]; then
        e=${earlier_f[$t,$n]}
        printf ' %10s %12s' "$(ms "$e")" "$(ratio "$e" "${curl_f[$t,$n]}")"
      fi
      printf ' %9s %9s\n' "${peak_f[$t,$n]}" "$((limit / 1024))"
    done
  done
  for n in 10000 100000 500000; do
    report "file, $n: list / curl -s" "$(ratio "${list_f[http,$n]}" "${curl_f[http,$n]}")" "${target[http,$n]}" x
    report "file, $n, TLS 1.3: list / curl -s --cacert CA" \
      "$(ratio "${list_f[https,$n]}" "${curl_f[https,$n]}")" "${target[https,$n]}" x
  done
  for n in 10000 100000 500000; do
    limit=$((3 * file_bytes[$n] / 2 + 8 * 1024 * 1024))
    peak=${peak_f[http,$n]}
    ((peak_f[https,$n] <= peak)) || peak=${peak_f[https,$n]}
    report "file, $n: peak memory, of 1.5 x body + 8 MiB" "$(ratio "$((peak * 1024))" "$limit")" 1.00 ""
  done
  printf '  the service'\''s list of 100000, curl -s: %s ms; the same bytes as a file: %s ms\n' \
    "$(ms "$svc_s")" "$(ms "$file_s")"
  report "service list / file at 100000 (curl -s)" "$(ratio "$svc_s" "$file_s")" 2.0 x
  echo
}

finish() {
  if ((failed)); then echo "some targets missed"; exit 1; fi
  echo "all targets met"
  exit 0
}

echo "load: $(uptime)"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
echo
start_file_server
if [ "$mode" = files ]; then
  for n in 10000 100000; do
    fill_schedules onetime "$n" "$work/body.json"
    save_list "$n"
  done
  svc_vs_file
  files_section
  finish
fi

# A start-up takes under a millisecond, and on a shared machine the load
# changes between one command's runs and the next's: hyperfine, which runs
# every run of one command before the next command, moved the ratio by a
# fifth from one measurement to the next here. The verdict therefore comes
# from bench/alternate.c, which runs the three commands in turn, one run of
# each per round, and takes each command's median; hyperfine's means are
# printed beside it.
echo "== start-up (no request)"
mapfile -t a < <("$work/alternate" 1000 30 "$work/trivial" "$client --help" "$client config show")
mapfile -t t < <(measure 300 "$work/trivial" "$client --help" "$client config show")
printf '  %-18s %14s %16s\n' "" "median, in turn" "hyperfine mean"
printf '  %-18s %11s ms %13s ms\n' "trivial C program" "$(ms "$(first "${a[0]}")")" "$(ms "${t[0]}")" \
  "--help" "$(ms "$(first "${a[1]}")")" "$(ms "${t[1]}")" "config show" "$(ms "$(first "${a[2]}")")" "$(ms "${t[2]}")"
printf '  hyperfine ratios: --help %s, config show %s\n' "$(ratio "${t[1]}" "${t[0]}")" "$(ratio "${t[2]}" "${t[0]}")"
report "--help / trivial program" "$(ratio "$(first "${a[1]}")" "$(first "${a[0]}")")" 1.5 x
report "config show / trivial program" "$(ratio "$(first "${a[2]}")" "$(first "${a[0]}")")" 1.5 x
echo

# Each list and curl fetching its URL, all six in turn; keys are "kind,n".
declare -A list_s curl_s hf_ratio rss curl_rss bytes earlier_s earlier_rss
for n in 1000 10000 100000; do
  fill "$n"
  runs=40
  ((n < 100000)) || runs=12
  cmds=()
  for k in "${kinds[@]}"; do list_cmds "$curl -s -K $work/curl.conf -o /dev/null $url${path[$k]}" "$k"; done
  mapfile -t a < <("$work/alternate" "$runs" 3 "${cmds[@]}")
  mapfile -t t < <(measure "$runs" "${cmds[@]}")
  i=0
  for k in "${kinds[@]}"; do
    curl_s[$k,$n]=$(first "${a[i]}")
    list_s[$k,$n]=$(first "${a[i + 1]}")
    hf_ratio[$k,$n]=$(ratio "${t[i + 1]}" "${t[i]}")
    [ -z "$earlier" ] || earlier_s[$k,$n]=$(first "${a[i + 2]}")
    i=$((i + stride))
    bytes[$k,$n]=$(curl -s -K "$work/curl.conf" "$url${path[$k]}" | wc -c)
    peak=0
    for _ in 1 2 3; do
      kb=$(/usr/bin/time -f %M "$client" "$k" list 2>&1 >/dev/null | tail -n1)
      ((kb > peak)) && peak=$kb
    done
    rss[$k,$n]=$peak
    if [ -n "$earlier" ]; then
      peak=0
      for _ in 1 2 3; do
        kb=$(/usr/bin/time -f %M "$earlier" "$k" list 2>&1 >/dev/null | tail -n1)
        ((kb > peak)) && peak=$kb
      done
      earlier_rss[$k,$n]=$peak
    fi
    curl_rss[$k,$n]=$(/usr/bin/time -f %M curl -s -K "$work/curl.conf" -o /dev/null "$url${path[$k]}" 2>&1 | tail -n1)
    lines=$("$client" "$k" list | wc -l)
    ((lines == n + 1)) || { echo "cli.sh: $k list printed $lines lines for $n records" >&2; exit 1; }
  done
  ((n == 1000)) || save_list "$n"
  ((n != 100000)) || svc_vs_file
  ((n != 10000)) || https_section
done
https_lists

echo "== the lists against curl fetching the same URL (medians, in turn; hyperfine's ratio beside)"
printf '  %-10s %9s %12s %10s %10s %10s %10s %11s\n' list records "response" "curl ms" "list ms" "list/curl" "hyperfine" \
  "us/record"
for k in "${kinds[@]}"; do
  for n in 1000 10000 100000; do
    printf '  %-10s %9s %10s B %10s %10s %10s %10s %11s\n' "$k" "$n" "${bytes[$k,$n]}" "$(ms "${curl_s[$k,$n]}")" \
      "$(ms "${list_s[$k,$n]}")" "$(ratio "${list_s[$k,$n]}" "${curl_s[$k,$n]}")" "${hf_ratio[$k,$n]}" \
      "$(python3 -c 'import sys; print(f"{float(sys.argv[1]) / int(sys.argv[2]) * 1e6:.3f}")' "${list_s[$k,$n]}" "$n")"
  done
done
if [ -n "$earlier" ]; then
  echo "  the earlier build, in the same turns:"
  printf '  %-10s %9s %10s %10s %10s\n' list records "curl ms" "earlier ms" "earlier/curl"
  for k in "${kinds[@]}"; do
    for n in 1000 10000 100000; do
      printf '  %-10s %9s %10s %10s %10s\n' "$k" "$n" "$(ms "${curl_s[$k,$n]}")" "$(ms "${earlier_s[$k,$n]}")" \
        "$(ratio "${earlier_s[$k,$n]}" "${curl_s[$k,$n]}")"
    done
  done
fi
# At 100 000 over plain HTTP the reply arrives faster than one thread can
# decode it, so these targets are about the edge on this machine.
declare -A target100k=([onetime]=1.1 [recurring]=1.25 [results]=1.25)
for k in "${kinds[@]}"; do
  report "$k list / curl at 10000 records" "$(ratio "${list_s[$k,10000]}" "${curl_s[$k,10000]}")" 0.8 x
done
for k in "${kinds[@]}"; do
  report "$k list / curl at 100000 records" "$(ratio "${list_s[$k,100000]}" "${curl_s[$k,100000]}")" \
    "${target100k[$k]}" x
done
echo

echo "== onetime create against a curl POST of the same body (medians, in turn; hyperfine's means beside)"
post="$curl -s -K $work/curl.conf --data-binary @$work/body.json -o /dev/null $list_url"
create="$client onetime create --agent-id agent-7 --message '$message' --execute-at 2099-01-01T09:00:00Z"
mapfile -t a < <("$work/alternate" 100 3 "$post" "$create")
mapfile -t t < <(measure 100 "$post" "$create")
printf '  curl POST %8s ms %8s ms\n  create    %8s ms %8s ms\n' "$(ms "$(first "${a[0]}")")" "$(ms "${t[0]}")" \
  "$(ms "$(first "${a[1]}")")" "$(ms "${t[1]}")"
report "onetime create / curl POST" "$(ratio "$(first "${a[1]}")" "$(first "${a[0]}")")" 1.1 x
echo

echo "== scaling from 1000 to 100000 records"
# Time per record between sizes: the fixed cost of a process cancels out.
step() { python3 -c 'import sys; a,b,na,nb=map(float,sys.argv[1:]); print((b-a)/(nb-na))' "$@"; }
us() { python3 -c "import sys; print(f'{float(sys.argv[1]) * 1e6:.3f}')" "$1"; }
for k in "${kinds[@]}"; do
  s1=$(step "${list_s[$k,1000]}" "${list_s[$k,10000]}" 1000 10000)
  s2=$(step "${list_s[$k,10000]}" "${list_s[$k,100000]}" 10000 100000)
  printf '  %-10s per record, 1000 -> 10000: %8s us; 10000 -> 100000: %8s us\n' "$k" "$(us "$s1")" "$(us "$s2")"
  # curl's steps are the service's own: what it adds per record is in both.
  c1=$(step "${curl_s[$k,1000]}" "${curl_s[$k,10000]}" 1000 10000)
  c2=$(step "${curl_s[$k,10000]}" "${curl_s[$k,100000]}" 10000 100000)
  printf '  %-10s curl alone:                %8s us;                  %8s us\n' "" "$(us "$c1")" "$(us "$c2")"
  report "$k list per-record time, later / earlier step" "$(ratio "$s2" "$s1")" 1.1 x
done
# curl's own peak shows what loading libcurl and its libraries costs alone.
printf '  %-10s %9s %12s %14s %14s %14s' list records "response" "peak RSS" "limit" "curl peak"
[ -z "$earlier" ] && echo || printf ' %14s\n' "earlier peak"
for k in "${kinds[@]}"; do
  for n in 1000 10000 100000; do
    limit=$((3 * bytes[$k,$n] / 2 + 8 * 1024 * 1024))
    printf '  %-10s %9s %10s B %10s KiB %10s KiB %10s KiB' "$k" "$n" "${bytes[$k,$n]}" "${rss[$k,$n]}" \
      "$((limit / 1024))" "${curl_rss[$k,$n]}"
    [ -z "$earlier" ] && echo || printf ' %10s KiB\n' "${earlier_rss[$k,$n]}"
  done
done
for k in "${kinds[@]}"; do
  for n in 1000 10000 100000; do
    limit=$((3 * bytes[$k,$n] / 2 + 8 * 1024 * 1024))
    report "$k list memory at $n, of 1.5 x resp + 8 MiB" "$(ratio "$((rss[$k,$n] * 1024))" "$limit")" 1.00 ""
  done
done
echo
files_section
finish
