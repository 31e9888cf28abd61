#!/usr/bin/env bash
# Peak resident memory of tarvo-cli update (against edog-sim) and of edog-sim
# itself while a map image of 1, 64 and 256 MiB goes over USB. Goal: below
# 32 MB for each program, flat in the image size. Measured with GNU time
# (package "time", installed by scripts/setup-deps).
#
#   bench/peak_rss.sh [BUILD_DIR] [SIZES_MIB...]
set -euo pipefail
build=${1:-build}
shift || true
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 64 256)
bin=$build/bin
for program in tarvo-cli edog-sim tarvo-keys.conf; do
    [[ -e $bin/$program ]] || { echo "build $program first (cmake --build $build)" >&2; exit 1; }
done
gnu_time=/usr/bin/time
"$gnu_time" -v true >/dev/null 2>&1 ||
    { echo "GNU time is missing: run scripts/setup-deps (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-rss.XXXXXX")
sim_pid=
cleanup() {
    exec 3>&- 2>/dev/null || true
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

cli=$bin/tarvo-cli
keys=$bin/tarvo-keys.conf
# Small voice and software images; only the map image grows.
head -c 4096 /dev/urandom >"$work/voice.bin"
head -c 4096 /dev/urandom >"$work/software.bin"
"$cli" headergen -S "$work/voice.bin" >/dev/null
"$cli" headergen -S "$work/software.bin" >/dev/null

# The "Maximum resident set size" of a GNU time report, in MB (10^6 bytes).
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 * 1024 / 1e6 }' "$1"; }

printf '%-10s %-22s %-22s\n' "map image" "tarvo-cli peak RSS" "edog-sim peak RSS"
for mib in "${sizes[@]}"; do
    head -c $((mib << 20)) /dev/urandom >"$work/map.bin"
    "$cli" headergen -S "$work/map.bin" >/dev/null
    rm -f "$work/map.bin"
    "$cli" pack --model 10 -o "$work/qmzt.dll" "$work/voice.hdr" "$work/map.hdr" \
        "$work/software.hdr" >/dev/null
    rm -f "$work/map.hdr"

    # edog-sim takes "quit" on its stdin, so it ends by itself and GNU time
    # reports on it.
    rm -rf "$work/flash" "$work/sim.out" "$work/ctl"
    mkfifo "$work/ctl"
    "$gnu_time" -v -o "$work/sim.time" "$bin/edog-sim" --socket "$work/usb.sock" \
        --flash "$work/flash" --keys "$keys" <"$work/ctl" >"$work/sim.out" 2>/dev/null &
    sim_pid=$!
    exec 3>"$work/ctl"
    for _ in $(seq 100); do
        grep -q '^ready' "$work/sim.out" 2>/dev/null && break
        sleep 0.1
    done
    grep -q '^ready' "$work/sim.out" || { echo "edog-sim did not get ready" >&2; exit 1; }

    mkdir -p "$work/tmp"
    status=0
    TMP=$work/tmp KAVRIN_USB_SOCKET=$work/usb.sock TARVO_KEYS=$keys \
        "$gnu_time" -v -o "$work/cli.time" "$cli" update --map --package "$work/qmzt.dll" \
        >/dev/null 2>"$work/cli.err" || status=$?

    echo quit >&3
    exec 3>&-
    wait "$sim_pid" || true
    sim_pid=
    if [[ $status -ne 0 ]]; then
        echo "tarvo-cli update ended with exit code $status:" >&2
        cat "$work/cli.err" >&2
        exit 1
    fi
    printf '%-10s %-22s %-22s\n' "$mib MiB" "$(peak_mb "$work/cli.time") MB" \
        "$(peak_mb "$work/sim.time") MB"
    rm -rf "$work/flash" "$work/qmzt.dll"
done
echo "goal: below 32 MB each, flat in the image size"
