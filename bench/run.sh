#!/usr/bin/env bash
# Times `ostrevo-cli analyze`, `ostrevo-cli repair` and `ostrevo-cli repair --salvage` on a large
# sound workbook against the baselines, the analysis and the repair of the same workbook with twice the rows, the repair of
# the workbook with its largest sheet damaged and of the one with every sheet's dimension one
# column too wide, the analysis, the repair and the salvage of two packages that are small zipped
# but large unpacked (a 1 GiB media entry, a 300 MiB inline text), the repair and the salvage
# of two more (a sheet padded with whitespace to 2 GiB, a 2 GiB media entry), the repairs of the
# first two with their large entry stored and the salvage of the stored media's package cut to
# 200 MB, the analysis, the repair and the salvage of a sheet of 1 GiB of zero bytes and of one
# of 2 GiB of empty rows, the analysis and the repair of the too-wide workbook on one thread and
# on every core against the two limits of a streaming engine, and prints the figures as Markdown
# tables.
#
#   bench/run.sh [BUILD_DIR [DATA_ROWS_PER_SHEET]]
#
# BUILD_DIR (default: build, taken from the current folder or the repository root) must hold a
# finished build: the script builds nothing. Every command runs three times under GNU time
# (the SAX baseline and the analyses five times, by turns; the commands on the 2 GiB packages,
# which are compared with memory ceilings only, twice); the best wall time and the smallest peak
# resident set size of the runs are reported.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_setup run.sh "${1:-build}" cli/ostrevo-cli bench/gen_workbook bench/baseline bench/gen_entries bench/gen_hostile
rows="${2:-23000}"
cli="$build/cli/ostrevo-cli"
gen="$build/bench/gen_workbook"
base="$build/bench/baseline"
entries="$build/bench/gen_entries"
hostile="$build/bench/gen_hostile"

if ! /usr/bin/time --version 2>&1 | grep -q GNU; then
    echo "run.sh: GNU time is missing; installing it: apt-get install -y time" >&2
    apt_get=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3 install -y time)  # waits for another apt
    if [[ $(id -u) -eq 0 ]]; then "${apt_get[@]}" >&2; else sudo "${apt_get[@]}" >&2; fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
book="$work/bench.xlsx"
summary="$("$gen" "$book" "$rows")"
# The same workbook with twice the rows: the analysis' time should follow the bytes and its
# memory should not grow with the size of a part.
book2="$work/bench-2x.xlsx"
"$gen" "$book2" "$((rows * 2))" >/dev/null
# Repair figures: the same workbook with its largest sheet damaged (a wrong dimension, a filter
# over the bounds, merges past the sheet's limits, wrong counts), so that the worksheet repair
# and the count repair must both edit that sheet.
book_damaged="$work/bench-damaged.xlsx"
"$gen" "$book_damaged" "$rows" damaged >/dev/null
# The workbook with every sheet's dimension one column wider than its cells, as some generators
# write it: the worksheet repair corrects every sheet and nothing else.
book_wide="$work/bench-wide.xlsx"
"$gen" "$book_wide" "$rows" wide >/dev/null
# Packages small zipped but large unpacked: a 1 GiB media entry of zeros, which no step of the
# repair changes, and a sheet holding one 300 MiB inline text.
media="$work/media-1GiB.xlsx"
"$hostile" "$media" media $((1 << 30))
text="$work/text-300MiB.xlsx"
"$hostile" "$text" text $((300 << 20))
# Two more: a sound sheet padded with whitespace lines to 2 GiB (6 MB zipped), which no step of
# the repair changes, and a 2 GiB media entry of zeros (2 MB zipped). Their repair and salvage
# must keep within fixed memory ceilings, which two runs show as well as more would.
padded2="$work/padded-2GiB.xlsx"
"$hostile" "$padded2" padded $((2 << 30))
media2="$work/media-2GiB.xlsx"
"$hostile" "$media2" media $((2 << 30))
# The 1 GiB media entry and the 300 MiB inline text's sheet stored instead of deflated (1 GiB and
# 300 MiB on disk), whose repairs must copy them in pieces too, and the stored media's package
# cut to 200 MB, whose salvage must not hold the file it scans.
media_stored="$work/media-1GiB-stored.xlsx"
"$hostile" "$media_stored" media $((1 << 30)) stored
text_stored="$work/text-300MiB-stored.xlsx"
"$hostile" "$text_stored" text $((300 << 20)) stored
media_cut="$work/media-stored-cut-200MB.xlsx"
head -c 200000000 "$media_stored" >"$media_cut"
big_runs=2
# A sheet of 1 GiB of zero bytes (1 MB zipped), which is no XML and goes to the recovery, and a
# sound sheet of 2 GiB of empty rows (3 MB zipped). Their repair and salvage must keep within the
# same ceilings; their times are compared with the analysis of the same package.
zeros="$work/zeros-1GiB.xlsx"
"$hostile" "$zeros" zeros $((1 << 30))
rows2="$work/rows-2GiB.xlsx"
"$hostile" "$rows2" rows $((2 << 30))
# Packages of 60,000 and 120,000 empty entries: the analysis reads each entry through its
# name, so finding an entry by name must not grow with the number of entries.
many="$work/many.xlsx"
many2="$work/many-2x.xlsx"
"$entries" "$many" 60000
"$entries" "$many2" 120000

# measure NAME OUTPUT_FILE_OR_- COMMAND...: three runs; sets BEST_S and BEST_KB and keeps the
# first run's standard output in $work/NAME.out. An OUTPUT_FILE is removed after each run, as is
# the backup the repair reports making beside its source, so that the work folder does not grow
# with the runs; with KEEP_COPY=1 the first run's OUTPUT_FILE is kept as $work/NAME.copy.xlsx
# instead, for check_copy to analyse and remove. The literal {out} in the command stands for a
# fresh path per run.
measure()
{
    local name="$1" produced="$2"
    shift 2
    BEST_S="" BEST_KB=""
    for i in $(seq "${RUNS:-3}"); do
        local out="$work/$name-$i.xlsx" args=() a
        for a in "$@"; do args+=("${a//\{out\}/$out}"); done
        if ! /usr/bin/time -v -o "$work/time" "${args[@]}" >"$work/$name-$i.stdout" 2>"$work/$name-$i.stderr"; then
            echo "run.sh: '$name' failed (run $i):" >&2
            cat "$work/$name-$i.stderr" "$work/time" >&2
            exit 1
        fi
        local s kb
        s="$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); t = 0;
                 for (k = 1; k <= n; k++) t = t * 60 + p[k]; print t }' "$work/time")"
        kb="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")"
        if [[ -z "$BEST_S" ]] || awk -v a="$s" -v b="$BEST_S" 'BEGIN { exit !(a < b) }'; then BEST_S="$s"; fi
        if [[ -z "$BEST_KB" || "$kb" -lt "$BEST_KB" ]]; then BEST_KB="$kb"; fi
        [[ $i -eq 1 ]] && cp "$work/$name-$i.stdout" "$work/$name.out"
        if [[ "$produced" != "-" ]]; then
            if [[ $i -eq 1 && -n "${KEEP_COPY:-}" && -f "$out" ]]; then
                mv -f "$out" "$work/$name.copy.xlsx"
            else
                rm -f "$out"
            fi
            local backup
            backup="$(sed -n 's/.*"backup_path":"\([^"]*\)".*/\1/p' "$work/$name-$i.stdout")"
            case "$backup" in "$work"/*) rm -f -- "$backup" ;; esac
        fi
        rm -f "$work/$name-$i.stdout" "$work/$name-$i.stderr"
    done
    return 0
}

# check_copy NAME: the analysis of the copy that KEEP_COPY=1 kept, in $work/NAME.copy.out (its
# findings, or the failure the warnings below show); the copy is removed.
check_copy()
{
    local name="$1"
    [[ -f "$work/$name.copy.xlsx" ]] || return 0
    "$cli" analyze --json "$work/$name.copy.xlsx" >"$work/$name.copy.out" 2>&1 || true
    rm -f "$work/$name.copy.xlsx"
}

declare -A S KB
run()
{
    local name="$1"
    measure "$@"
    S[$name]="$BEST_S"
    KB[$name]="$BEST_KB"
}

run tree - "$base" tree "$book"
# The SAX baseline and the two analyses take about a second each and are compared with each
# other, so they run by turns, five times each: a change in the load of the machine falls on
# all three alike.
keep_best()
{
    local name="$1"
    if [[ -z "${S[$name]:-}" ]] || awk -v a="$BEST_S" -v b="${S[$name]}" 'BEGIN { exit !(a < b) }'; then
        S[$name]="$BEST_S"
    fi
    if [[ -z "${KB[$name]:-}" || "$BEST_KB" -lt "${KB[$name]}" ]]; then KB[$name]="$BEST_KB"; fi
}
for turn in 1 2 3 4 5; do
    RUNS=1 measure sax - "$base" sax "$book" && keep_best sax
    RUNS=1 measure analyze - "$cli" analyze --json "$book" && keep_best analyze
    RUNS=1 measure analyze-2x - "$cli" analyze --json "$book2" && keep_best analyze-2x
done
# The two limits of a streaming engine on the workbook with every dimension too wide, one
# thread each (inflate every entry and make one SAX pass over every XML part; the same plus one
# deflate at level 6 of every XML part), and the analysis on one thread (-t 1) and on every core
# (the default), by turns, five times each.
for turn in 1 2 3 4 5; do
    RUNS=1 measure limit-stream - "$base" sax "$book_wide" && keep_best limit-stream
    RUNS=1 measure limit-repair - "$base" deflate "$book_wide" && keep_best limit-repair
    RUNS=1 measure analyze-wide-1 - "$cli" analyze --json -t 1 "$book_wide" && keep_best analyze-wide-1
    RUNS=1 measure analyze-wide - "$cli" analyze --json "$book_wide" && keep_best analyze-wide
done
# Their findings make the analysis exit with 1, which is no failure here.
run analyze-damaged - bash -c '"$@"; [[ $? -le 1 ]]' - "$cli" analyze --json "$book_damaged"
for turn in 1 2 3; do
    RUNS=1 measure entries - bash -c '"$@"; [[ $? -le 1 ]]' - "$cli" analyze --json "$many" && keep_best entries
    RUNS=1 measure entries-2x - bash -c '"$@"; [[ $? -le 1 ]]' - "$cli" analyze --json "$many2" && keep_best entries-2x
done
# The repairs are compared with the repair baseline and the repair of the sound workbook with its
# analysis, so they run by turns with both, three times each.
for turn in 1 2 3; do
    RUNS=1 measure repair-baseline out "$base" repair "$book" "{out}" && keep_best repair-baseline
    RUNS=1 measure analyze-turns - "$cli" analyze --json "$book" && keep_best analyze-turns
    RUNS=1 measure repair out "$cli" repair --json --output "{out}" "$book" && keep_best repair
    RUNS=1 measure salvage out "$cli" repair --salvage --json --output "{out}" "$book" && keep_best salvage
    RUNS=1 measure repair-damaged out "$cli" repair --json --output "{out}" "$book_damaged" &&
        keep_best repair-damaged
    RUNS=1 measure repair-2x out "$cli" repair --json --output "{out}" "$book2" && keep_best repair-2x
    RUNS=1 measure repair-wide out "$cli" repair --json --output "{out}" "$book_wide" && keep_best repair-wide
    RUNS=1 measure repair-wide-1 out "$cli" repair --json -t 1 --output "{out}" "$book_wide" &&
        keep_best repair-wide-1
    RUNS=1 measure limit-repair - "$base" deflate "$book_wide" && keep_best limit-repair
done
# The media entry's repair is compared with its analysis and a byte copy of the file, by turns,
# five times each: the repair inflates the entry twice (its analysis and that of the copy), so
# the ratio lies close to its bound and needs the steadiest figures; the salvage runs with them
# for the record. Their findings make the analyses exit with 1, which is no failure here.
for turn in 1 2 3 4 5; do
    RUNS=1 measure analyze-media - bash -c '"$@"; [[ $? -le 1 ]]' - "$cli" analyze --json "$media" &&
        keep_best analyze-media
    RUNS=1 measure copy-media out cp "$media" "{out}" && keep_best copy-media
    RUNS=1 KEEP_COPY=1 measure repair-media out "$cli" repair --json --output "{out}" "$media" &&
        keep_best repair-media
    RUNS=1 KEEP_COPY=1 measure salvage-media out "$cli" repair --salvage --json --output "{out}" "$media" &&
        keep_best salvage-media
done
check_copy repair-media
check_copy salvage-media
run analyze-text - "$cli" analyze --json "$text"
KEEP_COPY=1 run repair-text out "$cli" repair --json --output "{out}" "$text" && check_copy repair-text
KEEP_COPY=1 run salvage-text out "$cli" repair --salvage --json --output "{out}" "$text" && check_copy salvage-text
for name in repair-padded salvage-padded repair-media2 salvage-media2; do
    case $name in
    *-padded) package="$padded2" ;;
    *) package="$media2" ;;
    esac
    salvage=()
    [[ $name == salvage-* ]] && salvage=(--salvage)
    RUNS=$big_runs KEEP_COPY=1 run "$name" out "$cli" repair "${salvage[@]}" --json --output "{out}" "$package"
    check_copy "$name"
done
RUNS=$big_runs KEEP_COPY=1 run repair-media-stored out "$cli" repair --json --output "{out}" "$media_stored" &&
    check_copy repair-media-stored
RUNS=$big_runs KEEP_COPY=1 run repair-text-stored out "$cli" repair --json --output "{out}" "$text_stored" &&
    check_copy repair-text-stored
RUNS=$big_runs run salvage-media-cut out "$cli" repair --salvage --json --output "{out}" "$media_cut"
# The broken sheet leaves the repair's copy with an error, so that it exits with 1, which is no
# failure here.
for name in analyze-zeros repair-zeros salvage-zeros analyze-rows repair-rows salvage-rows; do
    case $name in
    *-zeros) package="$zeros" ;;
    *) package="$rows2" ;;
    esac
    case $name in
    analyze-*) cmd=(analyze --json) produced=- ;;
    repair-*) cmd=(repair --json --output "{out}") produced=out ;;
    salvage-*) cmd=(repair --salvage --json --output "{out}") produced=out ;;
    esac
    RUNS=$big_runs run "$name" "$produced" bash -c '"$@"; [[ $? -le 1 ]]' - "$cli" "${cmd[@]}" "$package"
done

# The workbook must be sound, or the comparison times work that a sound package does not cost.
if ! grep -q '"code":"NO_PROBLEMS"' "$work/analyze.out" || [[ "$(grep -o '"code":' "$work/analyze.out" | wc -l)" -ne 1 ]]; then
    echo "run.sh: warning: the analysis does not judge the benchmark workbook sound:" >&2
    cat "$work/analyze.out" >&2
fi
if ! grep -q '"success":true' "$work/repair.out" || ! grep -q '"repaired_actions":\[\]' "$work/repair.out"; then
    echo "run.sh: warning: the repair did not leave the benchmark workbook unchanged:" >&2
    cat "$work/repair.out" >&2
fi
if ! grep -q '"success":true' "$work/salvage.out" || ! grep -q '"repaired_actions":\[\]' "$work/salvage.out"; then
    echo "run.sh: warning: the salvage did not leave the benchmark workbook unchanged:" >&2
    cat "$work/salvage.out" >&2
fi

if ! grep -q '"success":true' "$work/repair-damaged.out" || ! grep -q 'dimension -> ' "$work/repair-damaged.out" ||
    ! grep -q 'skorygowano dataValidations.count' "$work/repair-damaged.out"; then
    echo "run.sh: warning: the repair of the damaged workbook did not make the expected corrections:" >&2
    cat "$work/repair-damaged.out" >&2
fi

if ! grep -q '"success":true' "$work/repair-wide.out" ||
    [[ "$(grep -o 'dimension -> ' "$work/repair-wide.out" | wc -l)" -ne 4 ]]; then
    echo "run.sh: warning: the repair of the wide workbook did not correct the four dimensions:" >&2
    cat "$work/repair-wide.out" >&2
fi
# The large packages are sound: their repairs and salvages must succeed without an action, an
# ERROR finding or an entry called unreadable, damaged, cut short or of a wrong checksum (in the
# report, its log or the analysis of the copy), and the salvage's own check of its copy must
# find no errors.
for name in repair-media salvage-media repair-text salvage-text repair-padded salvage-padded repair-media2 \
    salvage-media2 repair-media-stored repair-text-stored; do
    out="$work/$name.out" copy="$work/$name.copy.out" why=""
    if ! grep -q '"success":true' "$out"; then why+=", no success"; fi
    if ! grep -q '"repaired_actions":\[\]' "$out"; then why+=", actions"; fi
    if grep -q '"severity":"ERROR"' "$out" || ! grep -q '"error_count":0' "$out"; then why+=", ERROR findings"; fi
    if grep -qiE 'nieczyteln|uszkodzon|uciętej|błędną sumą' "$out"; then why+=", an entry unreadable or damaged"; fi
    if grep -q 'wykryła błędy\|krytyczne problemy' "$out"; then why+=", errors in its check of the copy"; fi
    if [[ ! -f "$copy" ]] || ! grep -q '"findings":' "$copy"; then
        why+=", no analysis of the copy"
    elif grep -q '"severity":"ERROR"' "$copy"; then
        why+=", ERROR findings in the copy"
    fi
    if [[ -n "$why" ]]; then
        echo "run.sh: warning: '$name' did not leave the sound package unchanged (${why#, }):" >&2
        cat "$out" >&2
        [[ -s "$copy" ]] && { echo "the analysis of its copy:" >&2; cat "$copy" >&2; }
    fi
done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "MISSED") }'; }

cpu="$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)"
echo "Workbook: ${summary#*: } ($(stat -c %s "$book") bytes zipped)"
echo "Machine: ${cpu:-unknown CPU}, $(nproc) cores; build $(basename "$build"); best of 3 runs (SAX baseline and analyses: 5, by turns; the repairs and their baseline: 3, by turns; the 1 GiB media entry: 5, by turns; the 2 GiB packages: $big_runs)"
echo
echo "| Command | Wall time (s) | Peak RSS (MiB) |"
echo "|---|---:|---:|"
for name in tree sax repair-baseline limit-stream limit-repair analyze-wide-1 analyze-wide repair-wide-1 analyze analyze-2x analyze-damaged entries entries-2x analyze-turns repair salvage repair-damaged \
    repair-2x repair-wide analyze-media copy-media repair-media salvage-media analyze-text repair-text salvage-text \
    repair-padded salvage-padded repair-media2 salvage-media2 repair-media-stored repair-text-stored salvage-media-cut \
    analyze-zeros repair-zeros salvage-zeros analyze-rows repair-rows salvage-rows; do
    case $name in
    tree) label="baseline tree (inflate + one tree parse per XML part)" ;;
    sax) label="baseline sax (inflate + one SAX2 pass)" ;;
    repair-baseline) label="baseline repair (inflate, tree parse, deflate-6 write)" ;;
    limit-stream) label="streaming limit, dimensions too wide (baseline sax, one thread)" ;;
    limit-repair) label="repair limit, dimensions too wide (baseline deflate: sax + libdeflate-6 of every XML part, one thread)" ;;
    analyze-wide-1) label="ostrevo-cli analyze --json -t 1, every dimension one column too wide" ;;
    analyze-wide) label="ostrevo-cli analyze --json, every dimension one column too wide ($(nproc) cores)" ;;
    repair-wide-1) label="ostrevo-cli repair --json -t 1 --output, every dimension one column too wide" ;;
    analyze) label="ostrevo-cli analyze --json" ;;
    analyze-2x) label="ostrevo-cli analyze --json, twice the rows" ;;
    analyze-damaged) label="ostrevo-cli analyze --json, largest sheet damaged" ;;
    entries) label="ostrevo-cli analyze --json, 60,000 empty entries" ;;
    entries-2x) label="ostrevo-cli analyze --json, 120,000 empty entries" ;;
    analyze-turns) label="ostrevo-cli analyze --json, by turns with the repairs" ;;
    repair) label="ostrevo-cli repair --json --output" ;;
    salvage) label="ostrevo-cli repair --salvage --json --output" ;;
    repair-damaged) label="ostrevo-cli repair --json --output, largest sheet damaged" ;;
    repair-2x) label="ostrevo-cli repair --json --output, twice the rows" ;;
    repair-wide) label="ostrevo-cli repair --json --output, every dimension one column too wide" ;;
    analyze-media) label="ostrevo-cli analyze --json, 1 GiB media entry" ;;
    copy-media) label="cp, 1 GiB media entry (the file's bytes)" ;;
    repair-media) label="ostrevo-cli repair --json --output, 1 GiB media entry" ;;
    salvage-media) label="ostrevo-cli repair --salvage --json --output, 1 GiB media entry" ;;
    analyze-text) label="ostrevo-cli analyze --json, 300 MiB inline text" ;;
    repair-text) label="ostrevo-cli repair --json --output, 300 MiB inline text" ;;
    salvage-text) label="ostrevo-cli repair --salvage --json --output, 300 MiB inline text" ;;
    repair-padded) label="ostrevo-cli repair --json --output, sheet padded to 2 GiB" ;;
    salvage-padded) label="ostrevo-cli repair --salvage --json --output, sheet padded to 2 GiB" ;;
    repair-media2) label="ostrevo-cli repair --json --output, 2 GiB media entry" ;;
    salvage-media2) label="ostrevo-cli repair --salvage --json --output, 2 GiB media entry" ;;
    repair-media-stored) label="ostrevo-cli repair --json --output, 1 GiB media entry stored" ;;
    repair-text-stored) label="ostrevo-cli repair --json --output, 300 MiB inline text stored" ;;
    salvage-media-cut) label="ostrevo-cli repair --salvage --json --output, stored media package cut to 200 MB" ;;
    analyze-zeros) label="ostrevo-cli analyze --json, sheet of 1 GiB of zero bytes" ;;
    repair-zeros) label="ostrevo-cli repair --json --output, sheet of 1 GiB of zero bytes" ;;
    salvage-zeros) label="ostrevo-cli repair --salvage --json --output, sheet of 1 GiB of zero bytes" ;;
    analyze-rows) label="ostrevo-cli analyze --json, sheet of 2 GiB of empty rows" ;;
    repair-rows) label="ostrevo-cli repair --json --output, sheet of 2 GiB of empty rows" ;;
    salvage-rows) label="ostrevo-cli repair --salvage --json --output, sheet of 2 GiB of empty rows" ;;
    esac
    echo "| $label | ${S[$name]} | $(mib "${KB[$name]}") |"
done
echo
echo "| Ratio | Time | Target | | Memory | Target | |"
echo "|---|---:|---:|---|---:|---:|---|"
row()
{
    local label="$1" a="$2" b="$3" tt="$4" mt="$5" tr mr
    tr="$(ratio "${S[$a]}" "${S[$b]}")"
    mr="$(ratio "${KB[$a]}" "${KB[$b]}")"
    if [[ -n "$tt" && -z "$mt" ]]; then
        echo "| $label | ${tr}x | <= ${tt}x | $(verdict "$tr" "$tt") | ${mr}x | | |"
    elif [[ -n "$tt" ]]; then
        echo "| $label | ${tr}x | <= ${tt}x | $(verdict "$tr" "$tt") | ${mr}x | <= ${mt}x | $(verdict "$mr" "$mt") |"
    else
        echo "| $label | ${tr}x | | | ${mr}x | | |"
    fi
}
row "analyze / tree" analyze tree 3.0 1.5
row "analyze / sax" analyze sax 2.0 ""
row "analyze twice the rows / analyze" analyze-2x analyze 2.2 1.1
row "analyze damaged / analyze (for the record)" analyze-damaged analyze "" ""
row "analyze 120,000 entries / 60,000 entries" entries-2x entries 2.2 ""
row "repair / repair baseline" repair repair-baseline 1.0 1.0
row "repair / analyze (by turns)" repair analyze-turns 3.0 ""
row "repair damaged / repair baseline" repair-damaged repair-baseline 1.0 ""
row "repair every dimension too wide / repair baseline" repair-wide repair-baseline 1.2 ""
row "repair twice the rows / repair" repair-2x repair 2.2 1.1
row "tree / sax (for the record)" tree sax "" ""
row "analyze one thread / streaming limit (dimensions too wide)" analyze-wide-1 limit-stream 1.2 ""
row "analyze every core / streaming limit (dimensions too wide)" analyze-wide limit-stream 0.6 ""
row "repair one thread / repair limit (dimensions too wide)" repair-wide-1 limit-repair 1.5 ""
row "repair every core / repair limit (dimensions too wide)" repair-wide limit-repair 1.0 ""
row "salvage / repair (sound workbook)" salvage repair 2.0 ""
# The media entry's repair against its analysis plus a byte copy of the file.
S[analyze-copy-media]="$(awk -v a="${S[analyze-media]}" -v b="${S[copy-media]}" 'BEGIN { print a + b }')"
KB[analyze-copy-media]="${KB[analyze-media]}"
tr="$(ratio "${S[repair-media]}" "${S[analyze-copy-media]}")"
echo "| repair 1 GiB media entry / (its analysis + byte copy) | ${tr}x | <= 2.0x | $(verdict "$tr" 2.0) | | | |"
tr="$(ratio "${S[salvage-media]}" "${S[analyze-copy-media]}")"
echo "| salvage 1 GiB media entry / (its analysis + byte copy) (for the record) | ${tr}x | | | | | |"
row "repair zero-byte sheet / its analysis (for the record)" repair-zeros analyze-zeros "" ""
row "salvage zero-byte sheet / its analysis (for the record)" salvage-zeros analyze-zeros "" ""
row "repair sheet of empty rows / its analysis (for the record)" repair-rows analyze-rows "" ""
row "salvage sheet of empty rows / its analysis (for the record)" salvage-rows analyze-rows "" ""
echo
peak()
{
    local label="$1" name="$2" target="${3:-}" m
    m="$(mib "${KB[$name]}")"
    if [[ -n "$target" ]]; then
        echo "Peak memory of $label: ${m} MiB (target <= $target MiB: $(verdict "$m" "$target"))"
    else
        echo "Peak memory of $label: ${m} MiB (for the record)"
    fi
}
peak "the analysis" analyze 100
peak "the analysis on every core, every dimension too wide" analyze-wide 100
peak "the repair" repair 100
peak "the repair, largest sheet damaged" repair-damaged 100
peak "the repair on every core, every dimension too wide" repair-wide 100
peak "the salvage" salvage 100
peak "the repair, 1 GiB media entry" repair-media 400
peak "the repair, 300 MiB inline text" repair-text 400
peak "the repair, sheet padded to 2 GiB" repair-padded 400
peak "the salvage, sheet padded to 2 GiB" salvage-padded 400
peak "the repair, 2 GiB media entry" repair-media2 400
peak "the salvage, 2 GiB media entry" salvage-media2 400
peak "the repair, 1 GiB media entry stored" repair-media-stored 400
peak "the repair, 300 MiB inline text stored" repair-text-stored 400
peak "the salvage, stored media package cut to 200 MB" salvage-media-cut 400
peak "the repair, sheet of 1 GiB of zero bytes" repair-zeros 400
peak "the salvage, sheet of 1 GiB of zero bytes" salvage-zeros 400
peak "the repair, sheet of 2 GiB of empty rows" repair-rows 400
peak "the salvage, sheet of 2 GiB of empty rows" salvage-rows 400
peak "the salvage, 1 GiB media entry" salvage-media
peak "the salvage, 300 MiB inline text" salvage-text
