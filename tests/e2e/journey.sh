#!/usr/bin/env bash
# The whole journey against the local service: configure, send now and
# later, create a recurring schedule, list, read the result, show, delete.
#   journey.sh PROGRAM SERVICE
set -euo pipefail
cli=$1
service=$2

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "journey: $*" >&2; exit 1; }
expect_line() {  # TEXT LINE: TEXT has LINE as one whole line
  grep -qxF -- "$2" <<<"$1" || fail "expected the line '$2' in:"$'\n'"$1"
}

"$service" --listen 127.0.0.1:0 --db "$work/data/service.db" >"$work/service.out" 2>"$work/service.err" &
pid=$!
for _ in $(seq 100); do
  url=$(grep -o 'http://[0-9.:]*' "$work/service.out" 2>/dev/null || true)
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || fail "the service did not start: $(cat "$work/service.err")"

export HOME="$work/home"
mkdir -p "$HOME"
q() { "$cli" "$@"; }

expect_line "$(q config set-url "$url")" "✓ Base URL set successfully"
expect_line "$(q config set-api-key "$(cat "$work/data/api-key")")" "✓ API key set successfully"
expect_line "$(q config show)" "  Base URL: $url"

now_out=$(q onetime create --agent-id agent-7 --message "hello now")
expect_line "$now_out" "✓ Message sent successfully (executing immediately)"
now_id=$(sed -n 's/^Schedule ID:  //p' <<<"$now_out")
[ -n "$now_id" ] || fail "no schedule id in: $now_out"

later_out=$(q send send --agent-id agent-7 --message "later" --execute-at "in 2 minutes")
expect_line "$later_out" "✓ Message scheduled successfully"
later_id=$(sed -n 's/^Schedule ID:  //p' <<<"$later_out")

rec_out=$(q recurring create --agent-id agent-8 --message "weekly report" --cron "every friday at 3pm")
expect_line "$rec_out" "✓ Recurring schedule created successfully"
expect_line "$rec_out" "Cron:        0 15 * * 5"
rec_id=$(sed -n 's/^Schedule ID: //p' <<<"$rec_out")

list=$(q onetime list)
grep -q "^$now_id"$'\t' <<<"$list" || fail "$now_id not listed: $list"
grep -q "^$later_id"$'\t' <<<"$list" || fail "$later_id not listed: $list"
grep -q "^$rec_id"$'\t'".*never *"$'\t'"\$" <<<"$(q recurring list)" || fail "recurring list: $(q recurring list)"

# The immediate message runs within a few seconds.
for _ in $(seq 100); do
  q results list | grep -q "^$now_id"$'\t' && break
  sleep 0.1
done
grep -q "^$now_id"$'\t'"one-time" <<<"$(q results list)" || fail "no result for $now_id: $(q results list)"

result=$(q results get "$now_id")
expect_line "$result" "Schedule ID:   $now_id"
expect_line "$result" "Schedule Type: one-time"
expect_line "$result" "Message:       hello now"
! grep -q "^$later_id" <<<"$(q results list)" || fail "$later_id ran early"

expect_line "$(q recurring get "$rec_id")" "Last Run:     never"
expect_line "$(q onetime delete "$later_id")" "✓ Schedule deleted successfully"
if err=$(q onetime get "$later_id" 2>&1); then fail "deleted schedule still found"; fi
expect_line "$err" "Error: failed to get schedule: API error (status 404): {\"error\":\"one-time schedule not found\"}"
echo "journey: ok"
