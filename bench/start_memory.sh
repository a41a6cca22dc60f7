#!/usr/bin/env bash
# The start of fotoloom, for one or more builds side by side (same session, same
# machine load):
#   help     peak RSS of `fotoloom --help` (/usr/bin/time -v, "Maximum resident set size")
#   crawl    peak RSS of a headless `fotoloom crawl --eager` of a small local site
#            (crawl_site: 2 galleries of 10 pictures of 70 KB, 50 ms latency), and
#            whether Qt Widgets or Qt WebEngine were in the crawling process's maps
#   window   the main window with no project on Xvfb: ms from the start to the
#            window mapped, PSS summed over the program's process tree 5 s later
#            (Pss of /proc/PID/smaps_rollup), its browser processes (QtWebEngineProcess)
# Usage: [RUNS=N] [NOWINDOW=1] bench/start_memory.sh [BIN_DIR ...]
# (default: build/bin, RUNS=1: the builds take turns N times; crawl_site is
# taken from the first BIN_DIR that has it). Needs xvfb-run for the window figures.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--window" ]; then
  # run by xvfb-run below: one window measurement of the fotoloom in $2
  bin=$2
  home=$(mktemp -d)
  start=$(date +%s%N)
  XDG_RUNTIME_DIR=$home "$bin/fotoloom" --home "$home" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -q '"Fotoloom": ("fotoloom"'; do
    sleep 0.01
    if [ $(( ($(date +%s%N) - start) / 1000000 )) -gt 30000 ]; then echo "no window after 30 s"; kill "$pid"; exit 1; fi
  done
  shown=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 5
  tree() { echo "$1"; for c in $(ps -o pid= --ppid "$1" || true); do tree "$c"; done; }
  pss=0; browsers=0
  for p in $(tree "$pid"); do
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    pss=$((pss + ${kb:-0}))
    if tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q QtWebEngineProcess; then browsers=$((browsers + 1)); fi
  done
  webengine=$(grep -c 'libQt6WebEngineCore' "/proc/$pid/maps" || true)
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$home"
  printf '%-40s window: shown after %5d ms, PSS of the tree 5 s later %6d KB, processes %d browser, WebEngine maps %s\n' \
    "$bin" "$shown" "$pss" "$browsers" "$webengine"
  exit 0
fi

bins=("$@")
[ ${#bins[@]} -gt 0 ] || bins=(build/bin)
site_bin=""
for b in "${bins[@]}"; do [ -x "$b/crawl_site" ] && { site_bin=$b/crawl_site; break; }; done
[ -n "$site_bin" ] || { echo "no crawl_site in ${bins[*]} (build it: ninja -C build crawl_site)"; exit 1; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }

for run in $(seq "${RUNS:-1}"); do
for bin in "${bins[@]}"; do
  work=$(mktemp -d)
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/time -v -o "$work/help.time" \
    "$bin/fotoloom" --home "$work/home" --help >/dev/null
  # a fresh site for each build
  coproc SITE { exec "$site_bin" --galleries 2 --pictures 10 --latency 50; }
  read -r line <&"${SITE[0]}"
  port=${line#port=}
  port=${port%% *}
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/time -v -o "$work/crawl.time" \
    "$bin/fotoloom" --home "$work/home" crawl "http://127.0.0.1:$port/" --eager >"$work/crawl.out" 2>&1 &
  crawler=$!
  sleep 0.5
  # the crawler is /usr/bin/time's child
  child=$(ps -o pid= --ppid "$crawler" | head -1 | tr -d ' ' || true)
  libs=$(grep -oE 'libQt6(Widgets|WebEngine[A-Za-z]*)\.so' "/proc/$child/maps" 2>/dev/null | sort -u | tr '\n' ' ' || true)
  wait "$crawler"
  exec {SITE[1]}>&-
  wait "$SITE_PID" 2>/dev/null || true
  pictures=$(find "$work/home/Projects" -name '*.jpg' | wc -l)
  printf '%-40s help: peak RSS %6d KB   crawl: peak RSS %6d KB (%d pictures), crawl over help %6d KB, in its maps: %s\n' \
    "$bin" "$(peak "$work/help.time")" "$(peak "$work/crawl.time")" "$pictures" \
    $(( $(peak "$work/crawl.time") - $(peak "$work/help.time") )) "${libs:-no Widgets, no WebEngine}"
  rm -rf "$work"
done
done
[ -z "${NOWINDOW:-}" ] || exit 0
for bin in "${bins[@]}"; do
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" --window "$bin"
done
