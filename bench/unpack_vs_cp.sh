#!/usr/bin/env bash
# Unpacking a 256 MiB update package against copying the same file with `cp`
# and with `cat pkg > file`, side by side: each round copies and unpacks into
# the same kind of folder, with the page cache warm for all three. Runs once on
# two cores (CPUs 0 and 1) and once on every core, and prints the median times
# and unpack's ratio against cat (goal: at most 1.3). The start-up of
# `tarvo-cli --help` against `cat /dev/null` is printed too: it is part of
# every unpack.
#
#   bench/unpack_vs_cp.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=${1:-build}
rounds=${2:-11}
cli=$build/bin/tarvo-cli
[[ -x $cli ]] || { echo "build tarvo-cli first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((1 << 20)) /dev/urandom > "$work/voice"
head -c $((254 << 20)) /dev/urandom > "$work/map"
head -c $((1 << 20)) /dev/urandom > "$work/software"
"$cli" pack --model 10 -o "$work/qmzt.dll" "$work/voice" "$work/map" "$work/software" >/dev/null
rm -f "$work/voice" "$work/map" "$work/software"
cat "$work/qmzt.dll" > /dev/null  # warm the cache

now_us() { local t=${EPOCHREALTIME/./}; echo "${t}"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(((${#@} + 1) / 2))p"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

# One line per command: its times in ms and their median.
report() {
    local name=$1; shift
    local list=() t
    for t in "$@"; do list+=("$(ms "$t")"); done
    printf '  %-8s %s ms (median %s ms)\n' "$name:" "${list[*]}" "$(ms "$(median "$@")")"
}

# Rounds of cp, cat and unpack (in turn first, so none always follows
# another), each into a fresh folder removed afterwards.
measure() {
    local cp_times=() cat_times=() unpack_times=() i t0 t1 which
    for ((i = 0; i < rounds; i++)); do
        for which in $(printf '%s\n' cp cat unpack cp cat | sed -n "$((i % 3 + 1)),+2p"); do
            mkdir "$work/out"
            case $which in
            cp)
                t0=$(now_us); cp "$work/qmzt.dll" "$work/out/copy"; t1=$(now_us)
                cp_times+=($((t1 - t0))) ;;
            cat)
                t0=$(now_us); cat "$work/qmzt.dll" > "$work/out/copy"; t1=$(now_us)
                cat_times+=($((t1 - t0))) ;;
            unpack)
                t0=$(now_us); "$cli" unpack --model 10 "$work/qmzt.dll" "$work/out" >/dev/null
                t1=$(now_us)
                unpack_times+=($((t1 - t0))) ;;
            esac
            rm -rf "$work/out"
        done
    done
    local help_times=() null_times=()
    for ((i = 0; i < rounds; i++)); do
        t0=$(now_us); "$cli" --help >/dev/null; t1=$(now_us)
        help_times+=($((t1 - t0)))
        t0=$(now_us); cat /dev/null; t1=$(now_us)
        null_times+=($((t1 - t0)))
    done
    report cp "${cp_times[@]}"
    report cat "${cat_times[@]}"
    report unpack "${unpack_times[@]}"
    report start "${help_times[@]}"
    echo "  (start: tarvo-cli --help; cat /dev/null takes $(ms "$(median "${null_times[@]}")") ms)"
    awk -v u="$(median "${unpack_times[@]}")" -v c="$(median "${cat_times[@]}")" \
        -v p="$(median "${cp_times[@]}")" \
        'BEGIN { printf "  unpack / cat = %.2f (goal <= 1.3), unpack / cp = %.2f\n", u / c, u / p }'
}

all_cpus=0-$(($(nproc --all) - 1))
echo "2 cores (CPUs 0,1), $rounds rounds:"
taskset -pc 0,1 $$ >/dev/null
measure
echo "all $(nproc --all) cores, $rounds rounds:"
taskset -pc "$all_cpus" $$ >/dev/null
measure
