#!/bin/bash
# The window as a user runs it: the program on a real X display (Xvfb, 1600x1200, with a window
# manager), the virtual chip at full rate (14 channels every millisecond: 14,000 value records/s),
# all 14 plot rows ticked, a chosen sample count. After the buffers have filled it measures over a
# fixed time the window thread's and the whole process's CPU seconds per wall second and the
# resident memory, then profiles the window thread by function. Given a second build folder it
# runs both in turn for each sample count (and each round), so that before and after are measured
# in one run under the same load. Prints figures only; nothing passes or fails.
#
# usage: bench/window_display.sh [options] BUILD [OTHER_BUILD]
#   --samples "800 100000"   sample counts to run (default both)
#   --seconds 20             measured time per run
#   --rounds 1               how many times each build runs at each sample count
#   --profile 8              seconds of profile after the measurement (0: none)
#   --top 12                 profile entries shown
#   --shots DIR              keep a screenshot of each run in DIR
#   --whole                  profile every thread of the process, not only the window's
# Needs Xvfb, openbox, xdotool, perf (scripts/install-deps.sh installs them).
set -euo pipefail

samples_list="800 100000"
seconds=20
rounds=1
profile=8
top=12
shots=""
whole=""
builds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --samples) samples_list=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --profile) profile=$2; shift 2 ;;
    --top) top=$2; shift 2 ;;
    --shots) shots=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
    --whole) whole=1; shift ;;
    -h|--help) sed -n 2,18p "$0"; exit 0 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#builds[@]} -ge 1 ] || { echo "usage: $0 [options] BUILD [OTHER_BUILD]" >&2; exit 2; }
for b in "${builds[@]}"; do
  for f in senvik senvik-virtual-chip; do
    [ -x "$b/$f" ] || { echo "$b/$f is missing: build the targets senvik and senvik_virtual_chip" >&2; exit 2; }
  done
done
for tool in Xvfb openbox xdotool perf; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: the first free number from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
export DISPLAY=":$display"
Xvfb "$DISPLAY" -screen 0 1600x1200x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=("$!")
for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
openbox > "$work/openbox.log" 2>&1 &
pids+=("$!")
sleep 1

ticks() { getconf CLK_TCK; }
hz=$(ticks)
# CPU ticks (user + system) of a /proc stat line: fields 14 and 15 after the command name.
stat_ticks() { sed 's/.*) //' "$1" 2> /dev/null | awk '{print $12 + $13}'; }
rss_mb() { awk '/^VmRSS:/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }

# perf report lines: percentages and the function, without the empty columns, names shortened.
profile_lines() {
  # The event loop's frames above every pass (90 % and more) say nothing about where time goes.
  grep -v '^$' | awk '$1 + 0 < 90' | sed -e 's/[ -]*$//' -e 's/^ *//' | cut -c1-130 | head -n "$top" |
    sed 's/^/    /' || true
}

# run_one BUILD SAMPLES LABEL: one measured run; prints one line of figures and the profile.
run_one() {
  local build=$1 samples=$2 label=$3
  local run="$work/run" chip_pid app_pid
  rm -rf "$run"
  mkdir -p "$run/config/senvik" "$run/data"
  mkfifo "$run/chip.in"
  "$build/senvik-virtual-chip" --log "$run/commands.log" < "$run/chip.in" > "$run/chip.out" 2> "$run/chip.err" &
  chip_pid=$!
  pids+=("$chip_pid")
  exec {chip_fd}> "$run/chip.in"
  local pty=""
  for _ in $(seq 50); do pty=$(head -n 1 "$run/chip.out" 2> /dev/null || true); [ -n "$pty" ] && break; sleep 0.1; done
  # Remembered settings: the chip's port, every channel row ticked, no export, no reconnect.
  cat > "$run/config/senvik/senvik.ini" <<EOF
[General]
format=1

[connection]
source=0
reconnect=false

[serial]
port=$pty
speed=2000000

[view]
samples=$samples
channels=32766
diff=false

[export]
enabled=false
EOF
  XDG_CONFIG_HOME="$run/config" SENVIK_EXTRA_PORTS="$pty" \
    "$build/senvik" -s "$samples" --data-dir "$run/data" > "$run/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  local win=""
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid "$app_pid" 2> /dev/null | head -n 1 || true)
    [ -n "$win" ] && break
    sleep 0.1
  done
  if [ -z "$win" ]; then echo "$label: the window did not appear" >&2; kill "$app_pid" "$chip_pid"; return; fi
  # Connect as a user would: the window's Connect button (again if a loaded machine was slow to
  # lay the window out when the first click came).
  local connected=""
  for _ in 1 2 3; do
    sleep 2
    connect_button
    for _ in $(seq 50); do grep -q '^tpctrl -o' "$run/commands.log" 2> /dev/null && { connected=1; break; }; sleep 0.1; done
    [ -n "$connected" ] && break
  done
  if [ -z "$connected" ]; then
    echo "$label: the window did not connect" >&2
    tail -n 5 "$run/app.log" >&2
    kill "$app_pid" "$chip_pid" 2> /dev/null; exec {chip_fd}>&-; return
  fi
  # Full rate: every channel every millisecond, as a chip set up by its firmware would print.
  echo "tpctrl -o 1 -c 32766" >&"$chip_fd"
  local full_since
  full_since=$(date +%s.%N)
  # Fill the buffers: samples at 1,000 per second per channel, and two seconds to settle.
  sleep $(( samples / 1000 + 3 ))
  local t0 w0 p0 w1 p1 t1 rss
  t0=$(date +%s.%N)
  w0=$(stat_ticks "/proc/$app_pid/task/$app_pid/stat")
  p0=$(stat_ticks "/proc/$app_pid/stat")
  sleep "$seconds"
  w1=$(stat_ticks "/proc/$app_pid/task/$app_pid/stat")
  p1=$(stat_ticks "/proc/$app_pid/stat")
  t1=$(date +%s.%N)
  rss=$(rss_mb "$app_pid")
  # A window that lowered its redraw rate says so in its log (older builds never do).
  local pace
  pace=$(grep -ho 'Plot redraw every [0-9]* ms' "$run"/data/*.log 2> /dev/null | tail -n 1 || true)
  [ -n "$shots" ] && import -display "$DISPLAY" -window root "$shots/$(echo "$label" | tr ' /' '__').png" 2> /dev/null || true
  awk -v l="$label" -v w0="$w0" -v w1="$w1" -v p0="$p0" -v p1="$p1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
      -v rss="$rss" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
      -v pace="${pace:-full rate}" \
      'BEGIN { printf "%-34s window %.3f s/s   process %.3f s/s   rss %s MB   load %s   redraw: %s\n",
               l, (w1 - w0) / hz / (t1 - t0), (p1 - p0) / hz / (t1 - t0), rss, load, pace }'
  if [ "$profile" -gt 0 ]; then
    local target=(-t "$app_pid") who="window thread"
    [ -n "$whole" ] && { target=(-p "$app_pid"); who="whole process"; }
    perf record -q -F 250 --call-graph dwarf,32768 "${target[@]}" -o "$run/perf.data" -- sleep "$profile" > /dev/null 2>&1 || true
    echo "  $who, self time by function (top $top):"
    perf report -q -i "$run/perf.data" --no-children --sort symbol --stdio -g none 2> /dev/null |
      profile_lines || true
    echo "  $who, time including callees (top $top):"
    perf report -q -i "$run/perf.data" --children --sort symbol --stdio -g none 2> /dev/null |
      profile_lines || true
  fi
  kill "$app_pid" 2> /dev/null || true
  wait "$app_pid" 2> /dev/null || true
  exec {chip_fd}>&-
  kill "$chip_pid" 2> /dev/null || true
  wait "$chip_pid" 2> /dev/null || true
  # What the chip sent at full rate (about 14,000 a second when it kept up).
  awk -v since="$full_since" -v now="$(date +%s.%N)" '/vl records sent:/ { sent = $NF }
      /output ticks skipped:/ { skipped = $NF }
      END { printf "  chip: %.0f value records/s sent, %d output ticks skipped\n", sent / (now - since), skipped }' \
      "$run/chip.err"
  pids=("${pids[@]:0:2}")
}

# connect_button: clicks Connect in the connection group of the control panel. The window opens
# at its designed size at the top left of this 1600x1200 screen, which puts the button here
# (override with CONNECT_X / CONNECT_Y when the form changes).
connect_button() {
  xdotool mousemove "${CONNECT_X:-55}" "${CONNECT_Y:-820}" click 1
}

echo "screen 1600x1200 on $DISPLAY; ${seconds}s measured per run; CPU in seconds per wall second"
for round in $(seq "$rounds"); do
  for samples in $samples_list; do
    for i in "${!builds[@]}"; do
      run_one "${builds[$i]}" "$samples" "$(basename "$(dirname "${builds[$i]}")")/$(basename "${builds[$i]}") -s $samples r$round"
    done
  done
done
