#!/usr/bin/env bash
# How much of `tarvo-cli encode` is spent in the ADPCM core. Encodes a
# headerless file of 100 M voice-like samples (200 MB) and reports
#  - the share of CPU samples in the core (EncodeSamples) by perf, where perf
#    may record (this holds on a busy machine too), and
#  - the core's time per sample from codec_bench times the sample count,
#    against the command's wall time (only meaningful on a quiet machine).
# Usage: bench/codec_cli_share.sh [BUILD_DIR] [SAMPLES]
set -euo pipefail
build=${1:-build}
samples=${2:-100000000}
cli=$build/bin/tarvo-cli
bench=$build/bench/codec_bench
[[ -x $cli && -x $bench ]] || { echo "build tarvo-cli and codec_bench first ($build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/codec-share.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Tones under a slow envelope, plus noise; four seconds repeated.
python3 - "$work/in.raw" "$samples" <<'PY'
import math, random, struct, sys
path, total = sys.argv[1], int(sys.argv[2])
random.seed(7)
block = bytearray()
for i in range(8000 * 4):
    t = i / 8000.0
    env = 0.5 + 0.5 * math.sin(2 * math.pi * 3 * t)
    v = env * (9000 * math.sin(2 * math.pi * 220 * t) + 4000 * math.sin(2 * math.pi * 1330 * t))
    v += random.gauss(0, 300)
    block += struct.pack('<h', max(-32768, min(32767, int(v))))
with open(path, 'wb') as out:
    left = total * 2
    while left > 0:
        chunk = block[:left]
        out.write(chunk)
        left -= len(chunk)
PY

have_perf=0
if command -v perf >/dev/null && perf record -q -o "$work/probe.data" -- true >/dev/null 2>&1; then
    have_perf=1
fi

for width in 4 3; do
    "$bench" --benchmark_filter="VoxaEncode/${width}bit" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_out="$work/core.json" \
        --benchmark_out_format=json >/dev/null 2>&1
    core_ns=$(python3 -c 'import json,sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(1e9 / b["items_per_second"])' "$work/core.json")
    start=$(date +%s.%N)
    "$cli" encode -"$width" "$work/in.raw" "$work/out.enc"
    end=$(date +%s.%N)
    python3 - "$width" "$samples" "$core_ns" "$start" "$end" <<'PY'
import sys
width, samples, core_ns, start, end = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
wall = end - start
core = core_ns * samples / 1e9
print(f"{width}-bit: core {core_ns:.2f} ns/sample x {samples} samples = {core:.2f} s; "
      f"tarvo-cli encode wall {wall:.2f} s; core share by time {100 * core / wall:.0f} %")
PY
    if ((have_perf)); then
        perf record -q -o "$work/perf.data" -- "$cli" encode -"$width" "$work/in.raw" "$work/out.enc" \
            >/dev/null 2>&1
        share=$(perf report -i "$work/perf.data" --stdio --sort sym 2>/dev/null |
            awk '/EncodeSamples/ { sub("%", "", $1); s += $1 } END { printf "%.1f", s }')
        echo "$width-bit: perf: ${share} % of the encode's CPU samples are in the core (EncodeSamples)"
    fi
done
