#!/usr/bin/env bash
# Times `ostrevo-cli` over a folder of many small generated workbooks with one job and with the
# default number of jobs, and prints documents per second and the speed-up as a Markdown table.
#
#   bench/batch.sh [BUILD_DIR [DOCUMENTS]]
#
# BUILD_DIR (default: build, taken from the current folder or the repository root) must hold a
# finished build: the script builds nothing. DOCUMENTS (default 300) workbooks of 20 to 400 data
# rows per sheet are spread over ten subfolders. Each command runs three times; the best wall
# time is reported. Every repair run gets a fresh copy of the folder, made outside the timing.
# The script also checks that both job counts print the same output.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup batch.sh "${1:-build}" cli/ostrevo-cli bench/gen_workbook
count="${2:-300}"
cli="$build/cli/ostrevo-cli"
gen="$build/bench/gen_workbook"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
docs="$work/docs"
for ((i = 0; i < count; i++)); do
    folder="$docs/teczka-$((i % 10))"
    mkdir -p "$folder"
    "$gen" "$folder/Raport-$i.xlsx" $((20 + (i * 37) % 381)) >/dev/null
done
bytes="$(du -sb "$docs" | cut -f1)"

# best_of_three NAME COMMAND...: sets BEST_S to the best wall time of three runs and keeps the
# first run's standard output in $work/NAME.out. For a repair the literal {docs} stands for a
# fresh copy of the folder per run.
best_of_three()
{
    local name="$1" i a start end s
    shift
    BEST_S=""
    for i in 1 2 3; do
        local args=()
        rm -rf "$work/run"
        cp -r "$docs" "$work/run"
        for a in "$@"; do args+=("${a//\{docs\}/$work/run}"); done
        local rc=0
        start="$(date +%s%N)"
        "${args[@]}" >"$work/$name-$i.out" 2>"$work/$name-$i.err" || rc=$?
        end="$(date +%s%N)"
        # Exit code 1 means findings or a failed repair, which the checks below look at.
        if [[ $rc -gt 1 ]]; then
            echo "batch.sh: '$name' failed (run $i):" >&2
            cat "$work/$name-$i.err" >&2
            exit 1
        fi
        s="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')"
        if [[ -z "$BEST_S" ]] || awk -v a="$s" -v b="$BEST_S" 'BEGIN { exit !(a < b) }'; then BEST_S="$s"; fi
        [[ $i -eq 1 ]] && cp "$work/$name-$i.out" "$work/$name.out"
    done
    return 0
}

declare -A S
for name in analyze-1 analyze-default repair-1 repair-default; do
    case $name in
    analyze-1) best_of_three "$name" "$cli" analyze --json -q -r -j 1 "{docs}" ;;
    analyze-default) best_of_three "$name" "$cli" analyze --json -q -r "{docs}" ;;
    repair-1) best_of_three "$name" "$cli" repair --json -q -r -j 1 "{docs}" ;;
    repair-default) best_of_three "$name" "$cli" repair --json -q -r "{docs}" ;;
    esac
    S[$name]="$BEST_S"
done

for command in analyze repair; do
    if ! cmp -s "$work/$command-1.out" "$work/$command-default.out"; then
        echo "batch.sh: warning: '$command' printed different output with one job and with the default" >&2
    fi
done
if [[ "$(grep -c '"code":"NO_PROBLEMS"' "$work/analyze-1.out")" -ne "$count" ]]; then
    echo "batch.sh: warning: the analysis does not judge every generated workbook sound" >&2
fi

jobs="$(nproc)"
((jobs > 8)) && jobs=8
cpu="$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)"
echo "Folder: $count workbooks in 10 subfolders, $bytes bytes zipped"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores available; default -j $jobs; build $(basename "$build"); best of 3 runs"
echo
echo "| Command | Jobs | Wall time (s) | Documents/s | Speed-up |"
echo "|---|---:|---:|---:|---:|"
rate() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
for command in analyze repair; do
    one="${S[$command-1]}"
    many="${S[$command-default]}"
    echo "| ostrevo-cli $command --json -r | 1 | $one | $(rate "$one") | 1.00x |"
    echo "| ostrevo-cli $command --json -r | $jobs | $many | $(rate "$many") | $(awk -v a="$one" -v b="$many" 'BEGIN { printf "%.2f", a / b }')x |"
done
