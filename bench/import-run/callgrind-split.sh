#!/bin/sh
# Instructions per record of a keyed PRODUCT file (2,000 records by default, half of them
# present), counted by callgrind inside the keyed write alone (gathering keys, selects, copies,
# posts, applies, commits), split into Firebird's share (its client and engine libraries) and
# ours (everything else). The counts do not depend on the machine's load.
#
# Usage: bench/import-run/callgrind-split.sh [BUILD_DIR [RECORDS [extra bench_import_run options]]]
set -eu
build=${1:-build}
records=${2:-2000}
shift 2 2>/dev/null || shift $#
out=$(mktemp /tmp/callgrind-split.XXXXXX)
valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='*TKeyedWrite::WriteBlock*' --toggle-collect='*TKeyedWrite::Gather*' \
    --toggle-collect='*TKeyedWrite::WriteOne*' \
    "$build/bin/bench_import_run" "$records" 1 --tarnwick-only --trials 1 --batched-only --forced-writes "$@" >/dev/null 2>&1
callgrind_annotate --auto=no --inclusive=no --threshold=100 "$out" 2>/dev/null | awk -v records="$records" '
    /^-+$/ { next }
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1; next }
    /^ *[0-9,]+ / && NF >= 2 {
        n = $1; gsub(",", "", n)
        if ($0 ~ /lib(Engine[0-9]*|fbclient|ib_util|icu[a-z]*)\.so|\/firebird\//) firebird += n
    }
    END {
        ours = total - firebird
        printf "keyed write of %d PRODUCT records: %.0f instructions per record\n", records, total / records
        printf "  Firebird  %10.0f per record (%4.1f%%)\n", firebird / records, 100 * firebird / total
        printf "  ours      %10.0f per record (%4.1f%%), %.2f of Firebird'"'"'s share\n", ours / records, 100 * ours / total, ours / firebird
    }'
[ -n "${KEEP_CALLGRIND_OUT:-}" ] && echo "callgrind output kept in $out" || rm -f "$out"
