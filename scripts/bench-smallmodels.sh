#!/usr/bin/env bash
# Times one thequarn binary on the small-model scenes that the benchmark
# writes, so that builds of different landings are timed on the same files:
#
#   THEQUARN_SMALLMODELS_SCENES=/tmp/smallscenes build/bench/smallmodels_bench
#   scripts/bench-smallmodels.sh build/src/app/thequarn /tmp/smallscenes
#
# Each row's folder holds its scene, meshes, configuration and a file
# `command` with the program's arguments from there. Every row runs once on
# each thread count (THREADS, default "1 8", given with -rt), from a fresh
# out/, under /usr/bin/time -v; ROWS, a list of row folder names, limits the
# rows. A run still going after TIMEOUT seconds (default 300) is stopped and
# shows ">300" for its time. Prints a table: row, threads, wall seconds, peak
# resident MB, exit status, output files written (the GI cache folders not
# counted) and the [WARNING] and [ERROR] lines of its log. Each run's log,
# time report and out/ are kept under LOG_DIR (default: a new folder under
# /tmp, named at the end).
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BINARY SCENES_DIR" >&2
    exit 2
fi
BINARY="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
SCENES="$(cd "$2" && pwd)" || exit 2
THREADS="${THREADS:-1 8}"
TIMEOUT="${TIMEOUT:-300}"
LOG_DIR="${LOG_DIR:-$(mktemp -d /tmp/bench-smallmodels.XXXXXX)}"
mkdir -p "$LOG_DIR"
if [ ! -x "$BINARY" ]; then
    echo "$BINARY is not an executable" >&2
    exit 2
fi
if [ ! -x /usr/bin/time ]; then
    echo "/usr/bin/time is missing (apt-get install time)" >&2
    exit 2
fi

# The value of a line of time -v's report.
report_value() {
    sed -n "s/^[[:space:]]*$2: //p" "$1" | head -n 1
}

# time -v's wall clock ("h:mm:ss" or "m:ss.ss") in seconds.
wall_seconds() {
    report_value "$1" 'Elapsed (wall clock) time (h:mm:ss or m:ss)' |
        awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; printf "%.2f", s }'
}

printf '%-26s %7s %9s %11s %6s %7s %8s %6s\n' row threads seconds "max RSS MB" status outputs warnings errors
found=0
for command in "$SCENES"/*/command; do
    [ -f "$command" ] || continue
    found=1
    dir="$(dirname "$command")"
    row="$(basename "$dir")"
    if [ -n "${ROWS:-}" ] && [[ " $ROWS " != *" $row "* ]]; then
        continue
    fi
    read -r -a args < "$command"
    for threads in $THREADS; do
        tag="$row-rt$threads"
        rm -rf "$dir/out"
        mkdir -p "$dir/out"
        (cd "$dir" && /usr/bin/time -v -o "$LOG_DIR/$tag.time" \
            timeout -k 10 "$TIMEOUT" "$BINARY" "${args[@]}" -rt "$threads" > "$LOG_DIR/$tag.log" 2>&1)
        status="$(report_value "$LOG_DIR/$tag.time" 'Exit status')"
        # timeout's own status when it stopped the run (or time -v's note of
        # the signal that ended the program).
        if [ "$status" = 124 ] || [ "$status" = 137 ] || grep -q 'Command terminated by signal' "$LOG_DIR/$tag.time"; then
            seconds=">$TIMEOUT"
            status="stopped"
        else
            seconds="$(wall_seconds "$LOG_DIR/$tag.time")"
        fi
        rss_kb="$(report_value "$LOG_DIR/$tag.time" 'Maximum resident set size (kbytes)')"
        rss_mb="$(awk -v k="${rss_kb:-0}" 'BEGIN { printf "%.1f", k / 1024 }')"
        outputs="$(find "$dir/out" -path "$dir/out/GI" -prune -o -type f -print | wc -l)"
        warnings="$(grep -c '\[WARNING\]' "$LOG_DIR/$tag.log")"
        errors="$(grep -c '\[ERROR\]' "$LOG_DIR/$tag.log")"
        rm -rf "$LOG_DIR/$tag-out"
        mv "$dir/out" "$LOG_DIR/$tag-out"
        mkdir -p "$dir/out"
        printf '%-26s %7s %9s %11s %6s %7s %8s %6s\n' "$row" "$threads" "$seconds" "$rss_mb" "$status" \
            "$outputs" "$warnings" "$errors"
    done
done
if [ "$found" = 0 ]; then
    echo "No <row>/command under $SCENES: write the scenes with THEQUARN_SMALLMODELS_SCENES=$SCENES smallmodels_bench" >&2
    exit 1
fi
echo "Logs, time reports and outputs: $LOG_DIR"
