#!/bin/bash
# Fills a line database the way a line does: eight `senvik station`s, each against its own virtual
# chip, publish every board's result to a broker, and `senvik collect` stores them. Station 5 has a
# worn fixture: its channel 3 noise grows by 0.5 counts a board from board 40 on (limit 40 counts),
# so the Line view can be seen warning of the drift before the limit is crossed. At the end the
# counts of the database are printed.
# usage: bench/line_stations.sh [BUILD_DIR] [DATABASE_FILE] [BOARDS]
#        (needs mosquitto and sqlite3 is not needed: the counts come from senvik collect --import)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
db=$(realpath -m "${2:-line-demo.db}")
boards=${3:-90}
senvik=$build/senvik
chip=$build/senvik-virtual-chip
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
rm -f "$db" "$db-wal" "$db-shm"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" > broker.conf
mosquitto -c broker.conf > broker.log 2>&1 &
pids+=("$!")
sleep 0.5
"$senvik" collect --broker "mqtt://127.0.0.1:$port" --db "sqlite:$db" --client-id line-demo > collect.log 2>&1 &
collector=$!
pids+=("$collector")
sleep 1

start_chip() {
  mkfifo "chip$1.in"
  "$chip" < "chip$1.in" > "chip$1.out" 2> /dev/null &
  pids+=("$!")
  exec {fd}> "chip$1.in"
  eval "chip_fd_$1=$fd"
  for _ in $(seq 1 50); do [ -s "chip$1.out" ] && break; sleep 0.1; done
  head -1 "chip$1.out" > "chip$1.pty"
}
for i in $(seq 1 8); do
  start_chip "$i"
  cat > "plan$i.json" <<PLAN
{"name": "fourteen pads", "station": "line1-st$i", "channels": [1,2,3,4,5,6,7,8,9,10,11,12,13,14],
 "noise_samples": 100, "samples_per_second": 100, "touches": "none",
 "limits": {"all": {"noise_pp_max": 40}}}
PLAN
done

RANDOM=7
for b in $(seq 1 "$boards"); do
  spids=()
  for i in $(seq 1 8); do
    eval "fd=\$chip_fd_$i"
    for ch in $(seq 1 14); do
      noise=$((14 + RANDOM % 7))
      if [ "$i" = 5 ] && [ "$ch" = 3 ] && [ "$b" -gt 40 ]; then noise=$((noise + (b - 40) / 2)); fi
      echo "tpsim $ch $noise 300" >&"$fd"
    done
  done
  sleep 0.3
  for i in $(seq 1 8); do
    "$senvik" station "plan$i.json" --port "$(cat chip$i.pty)" --serial "L1S${i}B$(printf %03d "$b")" \
      --results "results$i" --broker "mqtt://127.0.0.1:$port" --quiet > "station$i.log" 2>&1 &
    spids+=("$!")
  done
  for p in "${spids[@]}"; do wait "$p" || true; done
  [ $((b % 10)) = 0 ] && echo "board $b of $boards done"
done
sleep 2
kill -TERM "$collector"
wait "$collector" || true
tail -1 collect.log
# Every station's results folder again: nothing new may be stored (each run id is there once).
for i in $(seq 1 8); do "$senvik" collect --import "results$i" --db "sqlite:$db"; done
