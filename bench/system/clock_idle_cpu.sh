#!/bin/sh
# The idle simulator with the clock application in front: share of one core
# it uses (goal: under 3 %). Run on a quiet machine, with a release build:
#   bench/system/clock_idle_cpu.sh build/bench [SECONDS]
# It starts plumo-sim on a card of its own (marked as set up, so no first-run
# screen), opens Clock from the apps menu, lets it settle, then reads the
# process's CPU time over SECONDS (default 30) from /proc.
set -eu
build=${1:?build folder, e.g. build/bench}
seconds=${2:-30}
sim="$build/targets/host/plumo-sim"
ctl="$build/targets/host/ctl/plumo-ctl"
work=$(mktemp -d /tmp/plumo_clock_idle_XXXXXX)
case "$work" in /tmp/plumo_clock_idle_*) ;; *) echo "unexpected work folder $work" >&2; exit 1 ;; esac
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/sd/ext/apps_data/power_on"
: > "$work/sd/ext/apps_data/power_on/done.txt"
"$sim" --sdcard "$work/sd" --ctl-socket "$work/ctl.sock" --no-keys --switch 3 --log-file "$work/log.txt" \
    --wifi-http-port 0 --wifi-shell-port 0 --wifi-echo-port 0 --usb-http-port 0 --usb-shell-port 0 \
    > "$work/console.txt" 2>&1 &
pid=$!
started() { grep -q "Starting $1" "$work/log.txt" 2>/dev/null; }
for _ in $(seq 100); do started AppsMenu && break; sleep 0.1; done
started AppsMenu || { echo "the apps menu did not start" >&2; exit 1; }
for _ in $(seq 40); do
    "$ctl" --socket "$work/ctl.sock" key tap ok > /dev/null
    sleep 0.5
    started Clock && break
done
started Clock || { echo "the clock did not start" >&2; exit 1; }
sleep 5
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(cpu)
sleep "$seconds"
after=$(cpu)
awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$seconds" \
    'BEGIN { printf "clock idle: %.2f %% of one core over %d s\n", 100 * (a - b) / t / s, s }'
