#!/usr/bin/env bash
# Builds the libraries below the windows, the repository server and their tests
# with a sanitizer, and runs those tests:
#   scripts/sanitizers.sh asan   ASan + UBSan, every core test and the fuzz corpora (build-asan/)
#   scripts/sanitizers.sh tsan   ThreadSanitizer, the threaded core tests (build-tsan/)
# The windows are left out: Debian's Qt Widgets and WebEngine are not built for a
# sanitizer. Reports of Qt's own threads are suppressed in scripts/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?usage: scripts/sanitizers.sh asan|tsan}
case "$kind" in
  asan) dir=build-asan; flags=(-DFOTOLOOM_SANITIZE=ON) ;;
  tsan) dir=build-tsan; flags=(-DFOTOLOOM_TSAN=ON) ;;
  *) echo "usage: scripts/sanitizers.sh asan|tsan" >&2; exit 2 ;;
esac
jobs=$(nproc)
if [ ! -f "$dir/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 keeps the sanitized tests quick without costing much compile time; -g1 gives
  # the reports their file and line
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DFOTOLOOM_CORE_ONLY=ON -DFOTOLOOM_BUILD_BENCH=OFF "${flags[@]}" "${launcher[@]}"
fi
cmake --build "$dir" -j "$jobs"

# A report fails the test that caused it; a child process (the repository server)
# reports on its stderr and exits with the same status.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
# history_size=7: a queued call's function object is built long before Qt hands it
# over, and a report whose earlier access is out of the history is not matched by
# its suppression. die_after_fork=0: QProcess forks a threaded test to start its
# child, which only execs.
export TSAN_OPTIONS="suppressions=$PWD/scripts/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=7:die_after_fork=0"
# Left to the plain build: a test of timing, not of memory or threads. It needs the
# crawl to outlast a background save, and the sanitizers slow the save's line
# texts (our code) far more than the crawl's sockets (Qt's).
timing='ARunningCrawlSavesInTheBackgroundAndLosesNothingStoredMeanwhile'
# Left to the plain and ASan builds: a bound on the crawl's peak memory, which
# ThreadSanitizer's shadow of every byte the crawl touches outgrows.
if [ "$kind" = tsan ]; then
  timing="$timing|Crawl.AnErrorAnswerEndsAtItsStatusWhateverItsBody"
  # Left to the plain and ASan builds: two crawl tests that read the slots' states
  # at exact ticks and a retry counted against the test server's clock; under
  # ThreadSanitizer's slowdown they failed 3 runs of 7 with no race reported.
  timing="$timing|TManualTicks.OnePictureAtATimeWithOneDocumentBesideIt|Crawl.EveryOutcomeOfAFetchEndsInItsStateAndResult"
  # And the stalled flood beside healthy slots: the networks it leaves behind read the
  # flood at full speed until the server ends it, which under ThreadSanitizer's slowdown
  # put a healthy page past its answer bound once (no race reported).
  timing="$timing|CrawlSlots.AStalledFloodLeavesItsSlotFreeForTheNextFetches"
fi
# Under ASan, the bound on the crawl's peak memory runs apart with a small quarantine.
# ASan keeps every freed block in its quarantine (256 MB by default), so the resident
# peak grew with the error bodies read and dropped, and went past the bound once in
# CI with nothing held; with 8 MB the peak stays near 25 MB however much is read,
# while a body kept whole still passes the bound.
memory='Crawl.AnErrorAnswerEndsAtItsStatusWhateverItsBody'
if [ "$kind" = asan ]; then
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "$timing|$memory"
  ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=8" \
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -R "^$memory\$"
else
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "$timing"
fi
