#!/usr/bin/env bash
# Builds Taverlin with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests under
# them, then fuzzes the form-description reader for a bounded time; succeeds only when every
# test passes and no sanitizer reported anything, in any process the tests started.
#
#   bash tools/test-sanitized.sh
#
# Trees of their own (never the main build): build-sanitized (the compiler of the main build)
# and build-fuzz (clang-14, libFuzzer), or $TAVERLIN_SANITIZED_BUILD_DIR and that name with
# "-fuzz" appended. TAVERLIN_FUZZ_SECONDS (default 60) sets how long the fuzzer runs; it runs
# beside the sanitized build and tests.
#
# The tests labelled "long" (the fault table's freeze measurement, its 500 menu cycles and its
# valgrind run) are left out: the first two measure time and memory, which the sanitizers
# change, and valgrind does not run a sanitized program.
#
# Reports: AddressSanitizer and LeakSanitizer write theirs to files in the build tree's
# sanitizer-reports folder, whichever process they come from (a child of a test included);
# UndefinedBehaviorSanitizer stops the process at the first finding and prints to standard
# error, which CTest's log keeps. Leaks of libraries outside the project are suppressed by
# tests/sanitizers/lsan.supp, which names each library and why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/install-deps.sh"
jobs=$(nproc)
build=${TAVERLIN_SANITIZED_BUILD_DIR:-$root/build-sanitized}
fuzz_build=$build-fuzz
fuzz_seconds=${TAVERLIN_FUZZ_SECONDS:-60}
reports=$build/sanitizer-reports

# The fuzzer runs beside the sanitized build and tests: it builds in its own tree and takes one
# core for its time. What it prints is shown after the tests' own output.
fuzz_log=$(mktemp)
trap 'rm -f "$fuzz_log"' EXIT
(
    cmake -S "$root" -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++-14 -DTAVERLIN_FUZZ=ON \
        -DTAVERLIN_FUZZ_SECONDS="$fuzz_seconds" >/dev/null &&
        cmake --build "$fuzz_build" -j"$jobs" --target form_reader_fuzzer &&
        cd "$fuzz_build" && ctest --output-on-failure -L fuzz
) >"$fuzz_log" 2>&1 &
fuzz_pid=$!

echo "== Sanitized build ($build)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVERLIN_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$jobs" || { wait "$fuzz_pid"; exit 1; }

rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
status=0
(cd "$build" && ctest --output-on-failure -j"$jobs" -LE long) || status=$?

# Reports that no failing test brought to light: a child process's, say, whose end the test did
# not look at.
found=0
for report in "$reports"/asan.*; do
    [[ -s $report ]] || continue
    found=1
    echo "== Sanitizer report $report:"
    cat "$report"
done
if grep -l -E "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer)" \
    "$build"/Testing/Temporary/LastTest*.log >/dev/null 2>&1; then
    found=1
    echo "== The tests' output holds sanitizer reports:"
    grep -h -E "runtime error:|ERROR: (AddressSanitizer|LeakSanitizer)" \
        "$build"/Testing/Temporary/LastTest*.log | sort | uniq -c
fi

echo "== Fuzzing the form-description reader for $fuzz_seconds s ($fuzz_build)"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat "$fuzz_log"

echo "== Sanitized run:" \
    "tests $([[ $status -eq 0 ]] && echo passed || echo FAILED)," \
    "$([[ $found -eq 0 ]] && echo "no sanitizer report" || echo "SANITIZER REPORTS (above)")," \
    "fuzzer $([[ $fuzz_status -eq 0 ]] && echo "found nothing in $fuzz_seconds s" ||
        echo "FOUND AN INPUT (above; kept in $fuzz_build/tests/fuzz/findings)")"
[[ $status -eq 0 && $found -eq 0 && $fuzz_status -eq 0 ]]
