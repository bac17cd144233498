# Shared by the benchmark scripts (bench/run.sh, bench/batch.sh).

# bench_setup SCRIPT BUILD_DIR PROGRAM...: sets `root` to the repository and `build` to the
# absolute path of BUILD_DIR (taken from the current folder or the repository root), and stops
# with a message when the folder or one of the PROGRAMs (paths below it) is missing: the
# scripts build nothing.
bench_setup()
{
    local script="$1" wanted="$2" exe
    shift 2
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    build="$wanted"
    if [[ ! -d "$build" && -d "$root/$build" ]]; then build="$root/$build"; fi
    build="$(cd "$build" 2>/dev/null && pwd)" || { echo "$script: no build folder '$wanted'" >&2; exit 2; }
    for exe in "$@"; do
        if [[ ! -x "$build/$exe" ]]; then
            echo "$script: $build/$exe is missing; build first: cmake --build $build" >&2
            exit 2
        fi
    done
}
