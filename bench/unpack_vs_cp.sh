#!/usr/bin/env bash
# Unpacking a 256 MiB update package against copying the same file with `cp`
# and with `cat pkg > file`, side by side: each round copies and unpacks into
# the same kind of folder, with the page cache warm for all three. Runs once on
# two cores (CPUs 0 and 1) and once on every core, and prints the median times
# and unpack's ratio against cat (goal: at most 1.3). The start-up of
# `tarvo-cli --help` against `cat /dev/null` is printed too: it is part of
# every unpack. The goal is for wall time on a quiet machine; the CPU times
# (user + system) beside them change less when other work shares the machine.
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

median() { printf '%s\n' "$@" | sort -n | sed -n "$(((${#@} + 1) / 2))p"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }

# The user and system time of every child so far, in microseconds (bash's
# `times`, second line: "0m1.234s 0m0.567s"), into cpu_us.
children_cpu() {
    local user system _
    times > "$work/times"
    { read -r _; read -r user system; } < "$work/times"
    cpu_us=0
    for t in "$user" "$system"; do
        local minutes=${t%%m*} seconds=${t#*m}
        seconds=${seconds%s}
        cpu_us=$((cpu_us + minutes * 60000000 + 10#${seconds/./} * 1000))
    done
}

# Runs "$@" and sets wall_us and cpu_us (its children's user + system time).
timed() {
    local t0 t1 c0
    children_cpu; c0=$cpu_us
    t0=${EPOCHREALTIME/./}
    "$@"
    t1=${EPOCHREALTIME/./}
    children_cpu
    wall_us=$((t1 - t0)) cpu_us=$((cpu_us - c0))
}
copy_with_cp() { cp "$work/qmzt.dll" "$work/out/copy"; }
copy_with_cat() { cat "$work/qmzt.dll" > "$work/out/copy"; }
unpack() { "$cli" unpack --model 10 "$work/qmzt.dll" "$work/out" >/dev/null; }
start_up() { "$cli" --help >/dev/null; }
null_cat() { cat /dev/null; }

# One line per command: its wall times in ms, their median and the median of
# its CPU time (user + system).
report() {
    local name=$1 walls=$2 cpus=$3 list=() t
    for t in $walls; do list+=("$(ms "$t")"); done
    printf '  %-7s %s ms (median %s ms, CPU %s ms)\n' "$name:" "${list[*]}" \
        "$(ms "$(median $walls)")" "$(ms "$(median $cpus)")"
}

# Rounds of cp, cat and unpack (in turn first, so none always follows
# another), each into a fresh folder removed afterwards.
measure() {
    local i which
    local -A wall=() cpu=()
    for ((i = 0; i < rounds; i++)); do
        for which in $(printf '%s\n' cp cat unpack cp cat | sed -n "$((i % 3 + 1)),+2p"); do
            mkdir "$work/out"
            case $which in
            cp) timed copy_with_cp ;;
            cat) timed copy_with_cat ;;
            unpack) timed unpack ;;
            esac
            wall[$which]+=" $wall_us" cpu[$which]+=" $cpu_us"
            rm -rf "$work/out"
        done
        timed start_up
        wall[start]+=" $wall_us" cpu[start]+=" $cpu_us"
        timed null_cat
        wall[null]+=" $wall_us" cpu[null]+=" $cpu_us"
    done
    local name
    for name in cp cat unpack start; do
        report "$name" "${wall[$name]}" "${cpu[$name]}"
    done
    echo "  (start: tarvo-cli --help; cat /dev/null takes $(ms "$(median ${wall[null]})") ms)"
    awk -v u="$(median ${wall[unpack]})" -v c="$(median ${wall[cat]})" \
        -v p="$(median ${wall[cp]})" -v uc="$(median ${cpu[unpack]})" \
        -v cc="$(median ${cpu[cat]})" \
        'BEGIN { printf "  unpack / cat = %.2f (goal <= 1.3), unpack / cp = %.2f; CPU time: unpack / cat = %.2f\n", u / c, u / p, uc / cc }'
}

all_cpus=0-$(($(nproc --all) - 1))
echo "2 cores (CPUs 0,1), $rounds rounds:"
taskset -pc 0,1 $$ >/dev/null
measure
echo "all $(nproc --all) cores, $rounds rounds:"
taskset -pc "$all_cpus" $$ >/dev/null
measure
