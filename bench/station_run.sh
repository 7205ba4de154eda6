#!/bin/bash
# Station figures on this machine, measured by timing whole runs (no timed tests):
#  1. overhead of one 14-channel station run (500 noise samples at 100 samples/s, no touches):
#     wall time minus the 5 s the noise samples take at the chip's rate;
#  2. eight stations at once, each with its own virtual chip, against one broker: all results
#     received once, CPU seconds of every station and of the broker.
# usage: bench/station_run.sh [BUILD_DIR]   (needs mosquitto and mosquitto_sub)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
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

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" > broker.conf
mosquitto -c broker.conf > broker.log 2>&1 &
broker=$!
pids+=("$broker")
sleep 0.5

cat > plan.json <<'EOF'
{"name": "fourteen pads", "station": "bench", "channels": [1,2,3,4,5,6,7,8,9,10,11,12,13,14],
 "noise_samples": 500, "samples_per_second": 100, "touches": "none",
 "limits": {"all": {"noise_pp_max": 50}}}
EOF

# start_chip N: a virtual chip fed through the fifo chipN.in; its pty path in chipN.pty
start_chip() {
  mkfifo "chip$1.in"
  "$chip" < "chip$1.in" > "chip$1.out" 2> /dev/null &
  pids+=("$!")
  exec {fd}> "chip$1.in"
  eval "chip_fd_$1=$fd"
  for ch in $(seq 1 14); do echo "tpsim $ch 20 300" >&"$fd"; done
  for _ in $(seq 1 50); do [ -s "chip$1.out" ] && break; sleep 0.1; done
  head -1 "chip$1.out" > "chip$1.pty"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

echo "== one station, 14 channels, 500 noise samples at 100 samples/s"
start_chip 0
for run in 1 2 3; do
  /usr/bin/time -f "%e %U %S" -o time.txt "$senvik" station plan.json --port "$(cat chip0.pty)" \
    --serial "B-$run" --results one --broker "mqtt://127.0.0.1:$port" --quiet > /dev/null || true
  read -r wall user sys < time.txt
  echo "run $run: wall ${wall} s, overhead $(echo "$wall - 5" | bc) s, station CPU $(echo "$user + $sys" | bc) s"
done

echo "== eight stations at once"
for i in $(seq 1 8); do start_chip "$i"; done
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'senvik/+/result' -v > received.txt &
sub=$!
pids+=("$sub")
sleep 0.3
broker_before=$(cpu_ticks "$broker")
start=$(date +%s.%N)
for i in $(seq 1 8); do
  sed "s/\"bench\"/\"bench$i\"/" plan.json > "plan$i.json"
  /usr/bin/time -f "%e %U %S" -o "time$i.txt" "$senvik" station "plan$i.json" --port "$(cat chip$i.pty)" \
    --serial "P-$i" --results "eight/$i" --broker "mqtt://127.0.0.1:$port" --quiet > "station$i.log" 2>&1 &
  spids+=("$!")
done
for p in "${spids[@]}"; do wait "$p" || true; done
end=$(date +%s.%N)
sleep 0.5
broker_after=$(cpu_ticks "$broker")
for i in $(seq 1 8); do
  read -r wall user sys < "time$i.txt"
  echo "station $i: wall ${wall} s, CPU $(echo "$user + $sys" | bc) s, $(head -c 60 station$i.log)"
done
echo "all eight: $(echo "$end - $start" | bc) s wall; broker CPU $(echo "($broker_after - $broker_before) / 100" | bc -l | head -c 5) s"
echo "results received: $(grep -c '^senvik/' received.txt) lines starting a message, distinct stations: $(grep -o '^senvik/[^/]*' received.txt | sort -u | wc -l)"
