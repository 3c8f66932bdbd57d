#!/bin/sh
# Instructions per record of a keyed PRODUCT file (2,000 records by default, half of them
# present), counted by callgrind inside the keyed write of the file (loading it, gathering keys,
# selects, copies, posts, applies, commits), split into Firebird's share (its client and engine libraries) and
# ours (everything else). The counts do not depend on the machine's load. Needs valgrind and python3.
#
# Usage: bench/import-run/callgrind-split.sh [BUILD_DIR [RECORDS [extra bench_import_run options]]]
set -eu
build=${1:-build}
records=${2:-2000}
shift 2 2>/dev/null || shift $#
out=$(mktemp /tmp/callgrind-split.XXXXXX)
valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='*TKeyedWrite::Run*' \
    "$build/bin/bench_import_run" "$records" 1 --tarnwick-only --trials 1 --batched-only --forced-writes "$@" >/dev/null 2>&1
# Firebird's share: every call from our code into its client library, with all that call runs
# (its engine, its character conversions, the C library under it). Ours: the rest.
python3 - "$out" "$records" <<'PY'
import re, sys
path, records = sys.argv[1], int(sys.argv[2])
names = {}
def name(kind, rest):
    m = re.match(r'\((\d+)\)(?: (.*))?', rest)
    if not m:
        return rest
    if m.group(2) is not None:
        names[(kind, m.group(1))] = m.group(2)
    return names.get((kind, m.group(1)), '')
firebird = re.compile(r'libfbclient')
ob = cob = ''
total = firebird_share = load = 0
in_call = False
callee = ''
with open(path) as f:
    for line in f:
        line = line.rstrip('\n')
        if line.startswith('ob='):
            ob = name('ob', line[3:])
        elif line.startswith('cob='):
            cob = name('ob', line[4:])
        elif line.startswith('fn='):
            name('fn', line[3:])
            cob = ''
        elif line.startswith('cfn='):
            callee = name('fn', line[4:])
        elif line.startswith('calls='):
            in_call = True
        elif line.startswith(('summary:', 'totals:')):
            total = int(line.split()[1])
        elif line and (line[0].isdigit() or line[0] in '+-*'):
            if in_call:
                parts = line.split()
                if len(parts) > 1 and firebird.search(cob or ob) and not firebird.search(ob):
                    firebird_share += int(parts[1])
                if len(parts) > 1 and 'TTransfer::LoadStep' in callee:
                    load += int(parts[1])
                in_call = False
                cob = ''
# Loading the packet file is no database work: it is shown apart, and not counted as ours.
written = total - load
ours = written - firebird_share
print("keyed write of %d PRODUCT records: %.0f instructions per record, and %.0f loading the file" %
      (records, written / records, load / records))
print("  Firebird  %8.0f per record (%4.1f%%)" % (firebird_share / records, 100.0 * firebird_share / written))
print("  ours      %8.0f per record (%4.1f%%), %.2f of Firebird's share" %
      (ours / records, 100.0 * ours / written, ours / firebird_share))
PY
[ -n "${KEEP_CALLGRIND_OUT:-}" ] && echo "callgrind output kept in $out" || rm -f "$out"
