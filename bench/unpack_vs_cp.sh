#!/usr/bin/env bash
# Unpacking a 256 MiB update package against `cp` of the same file, side by
# side in one run: each round copies the package and unpacks it into the same
# kind of folder, with the page cache warm for both. Prints the median times
# and their ratio (goal: unpack at most 1.5x cp).
#
#   bench/unpack_vs_cp.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-7}
cli=$build/bin/tarvo-cli
[[ -x $cli ]] || { echo "build tarvo-cli first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((1 << 20)) /dev/urandom > "$work/voice"
head -c $((254 << 20)) /dev/urandom > "$work/map"
head -c $((1 << 20)) /dev/urandom > "$work/software"
"$cli" pack --model 10 -o "$work/qmzt.dll" "$work/voice" "$work/map" "$work/software"
rm -f "$work/voice" "$work/map" "$work/software"
cat "$work/qmzt.dll" > /dev/null  # warm the cache

now() { date +%s%N; }
cp_times=() unpack_times=()
for ((i = 0; i < rounds; i++)); do
    mkdir "$work/out"
    t0=$(now); cp "$work/qmzt.dll" "$work/out/copy"; t1=$(now)
    rm -rf "$work/out"; mkdir "$work/out"
    t2=$(now); "$cli" unpack --model 10 "$work/qmzt.dll" "$work/out" >/dev/null; t3=$(now)
    rm -rf "$work/out"
    cp_times+=($(((t1 - t0) / 1000000)))
    unpack_times+=($(((t3 - t2) / 1000000)))
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(((${#@} + 1) / 2))p"; }
cp_ms=$(median "${cp_times[@]}")
unpack_ms=$(median "${unpack_times[@]}")
echo "cp:     ${cp_times[*]} ms (median $cp_ms ms)"
echo "unpack: ${unpack_times[*]} ms (median $unpack_ms ms)"
awk -v u="$unpack_ms" -v c="$cp_ms" 'BEGIN { printf "unpack / cp = %.2f (goal <= 1.5)\n", u / c }'
