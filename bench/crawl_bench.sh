#!/usr/bin/env bash
# Crawl benchmark: Fotoloom's headless crawl against wget2 and wget on a local gallery
# site served by bench/crawl_site. Each contender gets a fresh site process (so the
# site's counters are its own), a fresh home or output folder, and its saved pictures
# are checked byte for byte against the site's manifest. Every contender runs under
# /usr/bin/time: its wall time, its CPU time (user + system) and its peak RSS.
#
#   bench/crawl_bench.sh [A] [B] [C] [D] [E] [F] [G] [H]      (default: all eight)
#
# Environment: BUILD (build folder, default build), RUNS (runs per scenario, default 2),
# LIMIT (seconds a contender may take, default 1200), KEEP=1 keeps the work folder, QUICK=1 crawls sites of 2 galleries only (a smoke test),
# BEFORE (another build's fotoloom, say of an older commit: a contender of B and E beside the others),
# NOSAVE=1 (B: --eager with and without the saves during the crawl, in turns, instead of wget2 and wget),
# COPIES=1 (B: --eager keeping only the largest copy of each photograph, the default, and with
# --keep-copies, in turns, instead of wget2 and wget: the CPU the fingerprints cost).
#
#   A  the paced scheduler (no --eager) on 10 galleries x 20 pictures of 70 KB, 100 ms
#      latency: the pictures started per second against the bound of one per 500 ms tick,
#      and the whole crawl against the shortest crawl the ticks allow.
#   B  --eager against wget2 (--max-threads=4, as many connections as Fotoloom's four
#      slots) and wget, 50 x 20 pictures of 70 KB, 100 ms latency: time, requests, CPU
#      time and peak RSS against wget2's.
#   C  pictures of 300 KB, half of them 200x150 (below the default minimum width of 320),
#      1 MB/s per connection, 100 ms latency: body bytes the site wrote to Fotoloom
#      (--eager) against the bytes it wrote to wget (and to wget2).
#   D  memory: --eager and wget2 on 50 galleries of 20 and of 200 pictures of 70 KB, no
#      latency: the peak RSS of the crawl against the RSS that the project's lists take
#      when the project is only loaded (fotoloom show).
#   E  the HTTP cache (bench/cache_bench, an eager crawl with the slots' cache or none),
#      50 x 20 pictures of 70 KB, no latency, pages and pictures cacheable for an hour:
#      what the cache costs (CPU time, bytes it holds) on a crawl stopped after half of
#      the pictures and resumed, and what it saves on the resumed crawl and on a second
#      project of the same site (requests the site received).
#   F  a gallery as generators make it: a catalogue of 10 gallery pages, each showing 20
#      thumbnails that link slide pages, each slide linking its picture of 70 KB, its
#      neighbours, its gallery and the catalogue; 100 ms latency: --eager (and BEFORE)
#      against wget2 (4 threads), time against wget2's and against the latency bound.
#   G  https: the site of B behind TLS (the tests' own CA), with a robots.txt that refuses
#      a private gallery the catalogue links; --eager --ca-file against wget2 (4 threads,
#      --ca-certificate), both obeying robots.txt; at least 3 runs: the medians' time and
#      CPU ratios against wget2's, and no request for what robots.txt refuses.
#   H  a gallery site as Debian's generators make it (bench/gallery_site.sh: llgal, igal2
#      and lazygal over Debian's photographs, built once under BUILD/gallery_site) over
#      https with 100 ms latency: --eager against wget2 (4 threads), at least 3 runs, the
#      medians' time ratio; and the copies check: with the default filters Fotoloom keeps
#      exactly one file per photograph, the largest copy within the default bounds.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-build}
case $build in /*) ;; *) build=$root/$build ;; esac
runs=${RUNS:-2}
# a contender that has not finished by then has failed
limit=${LIMIT:-1200}
fotoloom=$build/bin/fotoloom
site=$build/bin/crawl_site
cache_bench=$build/bin/cache_bench
before=${BEFORE:-}
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(A B C D E F G H)
# the tests' own CA, which signed the site's certificate for 127.0.0.1 (G and H)
ca=$root/tests/support/tls/ca.pem
# how the contenders reach the site: G and H set https and the CA file
scheme=http
fotoloom_tls=()
wget2_tls=()
# a site whose builder wrote the manifest (H): copied into each contender's folder
site_manifest=
# the kinds of the manifest each contender should have saved (default: as in A to F)
fotoloom_kinds=wide
wget2_kinds='wide|narrow|thumb'

for program in "$fotoloom" "$site" "$cache_bench" ${before:+"$before"}; do
  if [ ! -x "$program" ]; then
    echo "crawl_bench: $program is missing; build it with: ninja -C $build fotoloom crawl_site cache_bench" >&2
    exit 2
  fi
done
if ! command -v wget > /dev/null || ! command -v wget2 > /dev/null || [ ! -x /usr/bin/time ]; then
  "$root/scripts/install-deps.sh"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/crawl_bench.XXXXXX")
site_pid=
site_fd=
cleanup() {
  if [ -n "$site_fd" ]; then exec {site_fd}>&-; fi
  if [ -n "$site_pid" ] && kill -0 "$site_pid" 2> /dev/null; then
    kill -TERM "$site_pid" 2> /dev/null || true
    wait "$site_pid" 2> /dev/null || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "work folder kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# value KEY LINE: the value of KEY in a line of key=value pairs
value() {
  tr ' ' '\n' <<< "$2" | awk -F= -v k="$1" '$1 == k { print $2; exit }'
}

# calc EXPRESSION: floating-point arithmetic through awk
calc() {
  awk "BEGIN { printf \"%.3f\", $1 }"
}

# start_site DIR SITE-OPTIONS...: the site serves in the background; sets port
start_site() {
  local dir=$1
  shift
  mkdir -p "$dir"
  mkfifo "$dir/site.in"
  "$site" --manifest "$dir/manifest.txt" --log "$dir/requests.log" "$@" \
    < "$dir/site.in" > "$dir/site.out" 2> "$dir/site.err" &
  site_pid=$!
  exec {site_fd}> "$dir/site.in"
  local waited=0
  until grep -q '^port=' "$dir/site.out" 2> /dev/null; do
    if ! kill -0 "$site_pid" 2> /dev/null || [ $waited -ge 1200 ]; then
      echo "crawl_bench: the site did not start:" >&2
      cat "$dir/site.err" >&2
      exit 1
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  port=$(value port "$(head -n 1 "$dir/site.out")")
}

# stop_site DIR: closes the site's input and reads its counters into counters
stop_site() {
  local dir=$1
  exec {site_fd}>&-
  site_fd=
  wait "$site_pid" || fail "the site ended with status $?"
  site_pid=
  counters=$(sed -n 2p "$dir/site.out")
  [ -n "$counters" ] || fail "the site printed no counters"
}

# check_saved FOLDER MANIFEST KINDS: every picture of the kinds (a regular expression
# over wide|narrow) saved once, byte for byte, and nothing else saved
check_saved() {
  local folder=$1 manifest=$2 kinds=$3
  local expected=$work/expected.$$ saved=$work/saved.$$
  awk -v k="^($kinds)\$" '$3 ~ k { print $1 }' "$manifest" | sort > "$expected"
  find "$folder" -name '*.jpg' -not -path '*/Info/*' -type f -print0 | xargs -0 -r md5sum | awk '{ print $1 }' | sort > "$saved"
  saved_count=$(wc -l < "$saved")
  local want
  want=$(wc -l < "$expected")
  if ! cmp -s "$expected" "$saved"; then
    fail "$folder: $saved_count pictures saved, $want expected; $(comm -23 "$expected" "$saved" | wc -l) missing," \
      "$(comm -13 "$expected" "$saved" | wc -l) not the site's or saved twice"
    check_ok=no
  else
    check_ok=yes
  fi
  rm -f "$expected" "$saved"
}

# measured DIR NAME COMMAND...: runs the command under /usr/bin/time with its output in
# DIR/NAME.out and DIR/NAME.err; sets status, seconds (wall), cpu (user + system seconds)
# and rss (peak resident MB)
measured() {
  local dir=$1 name=$2
  shift 2
  local start end
  status=0
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$dir/$name.time" "$@" > "$dir/$name.out" 2> "$dir/$name.err" || status=$?
  end=$EPOCHREALTIME
  seconds=$(calc "$end - $start")
  local times
  times=$(tail -n 1 "$dir/$name.time")
  cpu=$(awk '{ printf "%.2f", $1 + $2 }' <<< "$times")
  rss=$(awk '{ printf "%.1f", $3 / 1024 }' <<< "$times")
}

# run_fotoloom DIR [--eager]: crawls the running site with a fresh home
run_fotoloom() {
  local dir=$1
  shift
  measured "$dir" fotoloom timeout -s INT -k 30 "$limit" "$fotoloom" --home "$dir/home" crawl "$scheme://127.0.0.1:$port/" \
    "$@" ${fotoloom_tls[@]+"${fotoloom_tls[@]}"}
  [ $status -eq 0 ] || fail "fotoloom ended with status $status (see $dir/fotoloom.err)"
  # (an earlier build printed it on stderr)
  grep -q '^Process Finished' "$dir/fotoloom.out" "$dir/fotoloom.err" || fail "fotoloom did not finish its crawl"
}

# run_wget DIR: mirrors the running site into a fresh folder
run_wget() {
  local dir=$1
  measured "$dir" wget timeout -k 30 "$limit" wget -r -l inf -np -A jpg,html -q -P "$dir/out" "http://127.0.0.1:$port/"
  [ $status -eq 0 ] || fail "wget ended with status $status (see $dir/wget.err)"
}

# run_wget2 DIR: the same with wget2's four download threads
run_wget2() {
  local dir=$1
  measured "$dir" wget2 timeout -k 30 "$limit" wget2 -r -l inf -np -A jpg,html -q --max-threads=4 -P "$dir/out" \
    ${wget2_tls[@]+"${wget2_tls[@]}"} "$scheme://127.0.0.1:$port/"
  [ $status -eq 0 ] || fail "wget2 ended with status $status (see $dir/wget2.err)"
}

# contender NAME DIR SITE-OPTIONS...: one contender on a fresh site, with its check;
# leaves seconds, counters and check_ok
contender() {
  local name=$1 dir=$2
  shift 2
  if [ -n "$site_manifest" ]; then
    mkdir -p "$dir"
    cp "$site_manifest" "$dir/manifest.txt"
  fi
  start_site "$dir" "$@"
  case $name in
    fotoloom) run_fotoloom "$dir" ;;
    fotoloom-eager) run_fotoloom "$dir" --eager ;;
    before-eager) fotoloom=$before run_fotoloom "$dir" --eager ;;
    eager-nosave)
      # the same crawl with no save of the project until its end
      mkdir -p "$dir/home/data"
      printf 'AutoSaveInterval=0\nAutoSaveRecords=0\n' > "$dir/home/data/config.dat"
      run_fotoloom "$dir" --eager
      ;;
    eager-keepcopies) run_fotoloom "$dir" --eager --keep-copies ;;
    wget) run_wget "$dir" ;;
    wget2) run_wget2 "$dir" ;;
  esac
  stop_site "$dir"
  local kinds=$wget2_kinds
  case $name in fotoloom* | before*) kinds=$fotoloom_kinds ;; esac
  check_saved "$dir" "$dir/manifest.txt" "$kinds"
}

line() { printf '%s\n' "------------------------------------------------------------------------------------------------"; }

scenario_a() {
  local galleries=10 pictures=20 n
  [ "${QUICK:-0}" != 1 ] || galleries=2
  n=$((galleries * pictures))
  # one picture per tick at most, and none before the tick after the document that
  # revealed it: tick 1 the catalogue, tick 2 a gallery, tick 3 a picture's link read as
  # a document, ticks 4..n+3 the pictures, tick n+4 finds nothing to start, tick n+5 ends
  local ticks=$((n + 5))
  local shortest
  shortest=$(calc "$ticks * 0.5")
  echo
  echo "A. Paced scheduler (no --eager): $galleries galleries x $pictures pictures of 70 KB, 100 ms latency"
  echo "   bound while pictures wait: 1 picture per 500 ms tick = 2.000 pictures/s;"
  echo "   shortest crawl: $n pictures + 5 ticks = $ticks ticks = $shortest s"
  line
  printf '%-4s %9s %9s %12s %10s %10s %12s %9s %6s\n' run "time s" "pic fetch" "pictures/s" "tick ms" "rate/bnd" "shortest/t" requests saved
  line
  local run
  for run in $(seq 1 "$runs"); do
    local dir=$work/A.$run
    contender fotoloom "$dir" --galleries $galleries --pictures $pictures --kb 70 --latency 100
    local k first last rate tick
    k=$(value repeat_picture_requests "$counters")
    first=$(value repeat_first_ms "$counters")
    last=$(value repeat_last_ms "$counters")
    rate=$(calc "($k - 1) * 1000 / ($last - $first)")
    tick=$(calc "($last - $first) / ($k - 1)")
    printf '%-4s %9s %9s %12s %10s %10s %12s %9s %6s\n' "$run" "$seconds" "$k" "$rate" "$tick" \
      "$(calc "$rate / 2")" "$(calc "$shortest / $seconds")" "$(value requests "$counters")" "$saved_count/$n"
    summary_a+=("$(calc "$rate / 2")")
  done
  line
  echo "   pic fetch: requests for a picture after its first (the picture fetch after the link was read as a"
  echo "   document); pictures/s and tick ms from the first to the last of them, on the site's clock."
}

scenario_b() {
  local galleries=50 pictures=20 n
  [ "${QUICK:-0}" != 1 ] || galleries=2
  n=$((galleries * pictures))
  echo
  echo "B. Eager slots against wget2 (4 threads) and wget: $galleries galleries x $pictures pictures of 70 KB, 100 ms latency"
  line
  printf '%-4s %-15s %9s %7s %8s %10s %14s %12s %6s\n' run contender "time s" "cpu s" "rss MB" requests "body bytes" pictures/s saved
  line
  local run order who
  for run in $(seq 1 "$runs"); do
    # the contenders take turns at going first
    if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager wget2 wget"; else order="wget2 fotoloom-eager wget"; fi
    [ -z "$before" ] || order="$order before-eager"
    if [ "${NOSAVE:-0}" = 1 ]; then
      if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager eager-nosave"; else order="eager-nosave fotoloom-eager"; fi
    fi
    if [ "${COPIES:-0}" = 1 ]; then
      if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager eager-keepcopies"; else order="eager-keepcopies fotoloom-eager"; fi
    fi
    local tf= tw2= tw= rf= rw2= cf= cw2= mf= mw2= tn= cn= tk= ck=
    for who in $order; do
      local dir=$work/B.$run.$who
      contender "$who" "$dir" --galleries $galleries --pictures $pictures --kb 70 --latency 100
      local requests
      requests=$(value requests "$counters")
      printf '%-4s %-15s %9s %7s %8s %10s %14s %12s %6s\n' "$run" "$who" "$seconds" "$cpu" "$rss" "$requests" \
        "$(value body_bytes "$counters")" "$(calc "$n / $seconds")" "$saved_count/$n"
      case $who in
        wget) tw=$seconds ;;
        wget2) tw2=$seconds rw2=$requests cw2=$cpu mw2=$rss ;;
        eager-nosave) tn=$seconds cn=$cpu ;;
        eager-keepcopies) tk=$seconds ck=$cpu ;;
        fotoloom*) tf=$seconds rf=$requests cf=$cpu mf=$rss ;;
      esac
    done
    if [ "${COPIES:-0}" = 1 ]; then
      printf '%-4s %-15s %9s %7s\n' "$run" "largest/all" "$(calc "$tf / $tk")" "$(calc "$cf / $ck")"
      summary_b_copies+=("$(calc "$cf / $ck")")
      continue
    fi
    if [ "${NOSAVE:-0}" = 1 ]; then
      printf '%-4s %-15s %9s %7s\n' "$run" "saves/nosave" "$(calc "$tf / $tn")" "$(calc "$cf / $cn")"
      summary_b_nosave+=("$(calc "$tf / $tn")")
      continue
    fi
    printf '%-4s %-15s %9s %7s %8s %10s\n' "$run" "F/wget2" "$(calc "$tf / $tw2")" "$(calc "$cf / $cw2")" \
      "$(calc "$mf / $mw2")" "$rf/$rw2"
    printf '%-4s %-15s %9s\n' "$run" "F/wget" "$(calc "$tf / $tw")"
    # every answer waits 100 ms at the site: four connections cannot end sooner than this
    local bf bw2
    bf=$(calc "$rf * 0.1 / 4")
    bw2=$(calc "$rw2 * 0.1 / 4")
    printf '%-4s %-15s %9s %s\n' "$run" "F/bound" "$(calc "$tf / $bf")" "(bound $bf s: $rf requests x 100 ms / 4 connections)"
    printf '%-4s %-15s %9s %s\n' "$run" "wget2/bound" "$(calc "$tw2 / $bw2")" "(bound $bw2 s)"
    summary_b+=("$(calc "$tf / $tw2")")
    summary_b_bound+=("$(calc "$tf / $bf")/$(calc "$tw2 / $bw2")")
    summary_b_requests+=("$rf/$rw2")
    summary_b_cpu+=("$(calc "$cf / $cw2")")
    summary_b_rss+=("$mf/$mw2")
  done
  line
  echo "   cpu s: user + system time of the whole process (/usr/bin/time); rss MB: its peak resident memory"
}

scenario_f() {
  local galleries=10 pictures=20 n
  [ "${QUICK:-0}" != 1 ] || galleries=2
  n=$((galleries * pictures))
  echo
  echo "F. A generated gallery: $galleries gallery pages x $pictures thumbnails -> slide pages -> pictures of 70 KB,"
  echo "   100 ms latency; --eager against wget2 (4 threads)"
  line
  printf '%-4s %-15s %9s %7s %10s %12s %8s\n' run contender "time s" "cpu s" requests "time/bound" saved
  line
  local run order who
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager wget2"; else order="wget2 fotoloom-eager"; fi
    [ -z "$before" ] || order="$order before-eager"
    local tf= tw2= tb=
    for who in $order; do
      local dir=$work/F.$run.$who want=$n
      contender "$who" "$dir" --galleries $galleries --pictures $pictures --kb 70 --latency 100 --slides
      local requests
      requests=$(value requests "$counters")
      case $who in wget2) want=$((2 * n)) ;; esac
      printf '%-4s %-15s %9s %7s %10s %12s %8s\n' "$run" "$who" "$seconds" "$cpu" "$requests" \
        "$(calc "$seconds / ($requests * 0.1 / 4)")" "$saved_count/$want"
      case $who in
        wget2) tw2=$seconds ;;
        before*) tb=$seconds ;;
        fotoloom*) tf=$seconds ;;
      esac
    done
    printf '%-4s %-15s %9s\n' "$run" "F/wget2" "$(calc "$tf / $tw2")"
    summary_f+=("$(calc "$tf / $tw2")")
    if [ -n "$tb" ]; then
      printf '%-4s %-15s %9s\n' "$run" "before/wget2" "$(calc "$tb / $tw2")"
      summary_f_before+=("$(calc "$tb / $tw2")")
    fi
  done
  line
  echo "   saved: wget2 keeps the thumbnails as well; time/bound: the time against requests x 100 ms / 4 connections"
}

scenario_c() {
  local galleries=5 pictures=20 n wide
  [ "${QUICK:-0}" != 1 ] || galleries=2
  n=$((galleries * pictures))
  wide=$((n / 2))
  echo
  echo "C. Dimension test: $galleries x $pictures pictures of 300 KB, half of them 200x150, 1 MB/s (1000000 B/s)"
  echo "   per connection, 100 ms latency; Fotoloom with --eager, default minimum width 320"
  line
  printf '%-4s %-15s %9s %10s %14s %14s %14s %6s\n' run contender "time s" requests "body bytes" "picture bytes" "wire bytes" saved
  line
  local run order who
  for run in $(seq 1 "$runs"); do
    if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager wget wget2"; else order="wget fotoloom-eager wget2"; fi
    local bf= bw= want
    for who in $order; do
      local dir=$work/C.$run.$who
      contender "$who" "$dir" --galleries $galleries --pictures $pictures --kb 300 --narrow 0.5 --latency 100 \
        --throttle 1000000
      case $who in wget*) want=$n ;; *) want=$wide ;; esac
      printf '%-4s %-15s %9s %10s %14s %14s %14s %6s\n' "$run" "$who" "$seconds" "$(value requests "$counters")" \
        "$(value body_bytes "$counters")" "$(value picture_body_bytes "$counters")" "$(value wire_bytes "$counters")" \
        "$saved_count/$want"
      case $who in
        wget) bw=$(value body_bytes "$counters") ;;
        fotoloom*) bf=$(value body_bytes "$counters") ;;
      esac
    done
    printf '%-4s %-15s %9s\n' "$run" "bytes F/W" "$(calc "$bf / $bw")"
    summary_c+=("$(calc "$bf / $bw")")
  done
  line
}

scenario_d() {
  local galleries=50 small=20 large=200
  [ "${QUICK:-0}" != 1 ] || galleries=2
  echo
  echo "D. Memory: --eager and wget2 on $galleries galleries of $small and of $large pictures of 70 KB, no latency;"
  echo "   'lists' is the peak RSS of fotoloom show on the crawled project (the lists loaded, nothing else)"
  line
  printf '%-4s %-15s %9s %9s %7s %8s %9s %6s\n' run contender pictures "time s" "cpu s" "rss MB" "lists MB" saved
  line
  local run who pictures
  for run in $(seq 1 "$runs"); do
    local -A crawl_rss=() lists_rss=() wget2_rss=()
    for pictures in $small $large; do
      local n=$((galleries * pictures))
      for who in fotoloom-eager wget2; do
        local dir=$work/D.$run.$pictures.$who
        contender "$who" "$dir" --galleries $galleries --pictures $pictures --kb 70 --latency 0
        local crawl=$rss lists=-
        if [ "$who" = wget2 ]; then
          wget2_rss[$pictures]=$crawl
        else
          local cs=$seconds cc=$cpu
          measured "$dir" show "$fotoloom" --home "$dir/home" show 127_0_0_1
          [ $status -eq 0 ] || fail "fotoloom show ended with status $status"
          lists=$rss
          seconds=$cs cpu=$cc
          crawl_rss[$pictures]=$crawl
          lists_rss[$pictures]=$lists
        fi
        printf '%-4s %-15s %9s %9s %7s %8s %9s %6s\n' "$run" "$who" "$n" "$seconds" "$cpu" "$crawl" "$lists" "$saved_count/$n"
      done
    done
    local grow lgrow
    grow=$(calc "${crawl_rss[$large]} - ${crawl_rss[$small]}")
    lgrow=$(calc "${lists_rss[$large]} - ${lists_rss[$small]}")
    printf '%-4s %s\n' "$run" "10x the pictures: crawl RSS +$grow MB, lists +$lgrow MB, wget2 +$(calc "${wget2_rss[$large]} - ${wget2_rss[$small]}") MB"
    summary_d+=("+$grow/+$lgrow")
  done
  line
}

# cache_run DIR HOME ARGS...: one cache_bench crawl of the running site; sets status,
# seconds, cpu, rss and the values it printed (printed)
cache_run() {
  local dir=$1 home=$2
  shift 2
  measured "$dir" cache_bench timeout -k 30 "$limit" "$cache_bench" --home "$home" --url "http://127.0.0.1:$port/" "$@"
  [ $status -eq 0 ] || fail "cache_bench ended with status $status (see $dir/cache_bench.err)"
  printed=$(tail -n 1 "$dir/cache_bench.out")
}

scenario_e() {
  local galleries=50 pictures=20 n half
  [ "${QUICK:-0}" != 1 ] || galleries=2
  n=$((galleries * pictures))
  half=$((n / 2))
  local site_options=(--galleries $galleries --pictures $pictures --kb 70 --latency 0 --max-age 3600)
  echo
  echo "E. HTTP cache: $galleries x $pictures pictures of 70 KB, no latency, answers cacheable for an hour; an eager crawl"
  echo "   stopped after $half pictures, resumed, then a second project of the same site, in one home"
  line
  printf '%-4s %-10s %-16s %9s %7s %8s %9s %9s %12s %6s\n' run cache phase "time s" "cpu s" "rss MB" requests \
    pictures "cache bytes" saved
  line
  local run variant phase
  for run in $(seq 1 "$runs"); do
    local -A resumed=() second=() cost=()
    for variant in none shared; do
      local base=$work/E.$run.$variant home
      home=$base/home
      local flags=()
      [ $variant = shared ] || flags=(--no-cache)
      local site_port=0 cpu_sum=0
      for phase in stopped resumed second; do
        local dir=$base/$phase
        start_site "$dir" "${site_options[@]}" --port $site_port
        site_port=$port
        case $phase in
          stopped) cache_run "$dir" "$home" "${flags[@]}" --stop-after $half ;;
          resumed) cache_run "$dir" "$home" "${flags[@]}" ;;
          second) cache_run "$dir" "$home" "${flags[@]}" --project Second ;;
        esac
        stop_site "$dir"
        local requests saved=-
        requests=$(value requests "$counters")
        case $phase in
          resumed) check_saved "$home/Projects/Cache_bench" "$dir/manifest.txt" 'wide|narrow'; saved="$saved_count/$n"
            resumed[$variant]=$requests ;;
          second) check_saved "$home/Projects/Second" "$dir/manifest.txt" 'wide|narrow'; saved="$saved_count/$n"
            second[$variant]=$requests ;;
        esac
        [ $phase = second ] || cpu_sum=$(calc "$cpu_sum + $cpu")
        printf '%-4s %-10s %-16s %9s %7s %8s %9s %9s %12s %6s\n' "$run" "$variant" "$phase" "$seconds" "$cpu" "$rss" \
          "$requests" "$(value pictures "$printed")" "$(value cache_bytes "$printed")" "$saved"
      done
      cost[$variant]=$cpu_sum
    done
    if [ -n "$before" ]; then
      # an earlier build's whole crawl of the same site, for the bytes its caches hold
      local dir=$work/E.$run.before
      start_site "$dir" "${site_options[@]}"
      fotoloom=$before run_fotoloom "$dir" --eager
      stop_site "$dir"
      printf '%-4s %-10s %-16s %9s %7s %8s %9s %9s %12s\n' "$run" before "whole crawl" "$seconds" "$cpu" "$rss" \
        "$(value requests "$counters")" "-" "$(du -sb "$dir/home/cache" | cut -f1)"
    fi
    printf '%-4s %s\n' "$run" "CPU s of the stopped and the resumed crawl: none ${cost[none]}, shared ${cost[shared]};"
    printf '%-4s %s\n' "$run" "requests of the resumed crawl: none ${resumed[none]}, shared ${resumed[shared]};"
    printf '%-4s %s\n' "$run" "requests of the second project: none ${second[none]}, shared ${second[shared]}"
    summary_e+=("cpu ${cost[shared]}/${cost[none]} resumed ${resumed[shared]}/${resumed[none]} second ${second[shared]}/${second[none]}")
  done
  line
}

# median NUMBERS...: the median of the numbers
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# load: the machine's load averages, for the line of each figure
load() { cut -d' ' -f1-3 /proc/loadavg; }

# check_refused DIR: the site's log shows no request for what its robots.txt refuses
check_refused() {
  local dir=$1 who=$2
  if grep -q ' /private/' "$dir/requests.log"; then
    fail "$who fetched what robots.txt refuses: $(grep -c ' /private/' "$dir/requests.log") requests under /private/"
  fi
  grep -q ' /robots.txt$' "$dir/requests.log" || fail "$who did not ask for robots.txt"
}

scenario_g() {
  local galleries=50 pictures=20 n g_runs=$runs
  [ "${QUICK:-0}" != 1 ] || galleries=2
  [ "$g_runs" -ge 3 ] || g_runs=3
  n=$((galleries * pictures))
  echo
  echo "G. https: the site of B behind TLS (own CA), robots.txt refusing a private gallery; --eager --ca-file against"
  echo "   wget2 (4 threads, --ca-certificate): $galleries galleries x $pictures pictures of 70 KB, 100 ms latency, $g_runs runs"
  line
  printf '%-4s %-15s %9s %7s %8s %10s %12s %6s  %s\n' run contender "time s" "cpu s" "rss MB" requests pictures/s saved load
  line
  scheme=https fotoloom_tls=(--ca-file "$ca") wget2_tls=("--ca-certificate=$ca")
  local run order who tfs=() tws=() cfs=() cws=()
  for run in $(seq 1 "$g_runs"); do
    if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager wget2"; else order="wget2 fotoloom-eager"; fi
    local tf= tw2= cf= cw2=
    for who in $order; do
      local dir=$work/G.$run.$who
      local before_load
      before_load=$(load)
      contender "$who" "$dir" --galleries $galleries --pictures $pictures --kb 70 --latency 100 --tls --robots
      check_refused "$dir" "$who"
      printf '%-4s %-15s %9s %7s %8s %10s %12s %6s  %s\n' "$run" "$who" "$seconds" "$cpu" "$rss" \
        "$(value requests "$counters")" "$(calc "$n / $seconds")" "$saved_count/$n" "$before_load"
      case $who in
        wget2) tw2=$seconds cw2=$cpu ;;
        fotoloom*) tf=$seconds cf=$cpu ;;
      esac
    done
    printf '%-4s %-15s %9s %7s\n' "$run" "F/wget2" "$(calc "$tf / $tw2")" "$(calc "$cf / $cw2")"
    tfs+=("$tf") tws+=("$tw2") cfs+=("$cf") cws+=("$cw2")
    summary_g+=("$(calc "$tf / $tw2")")
    summary_g_cpu+=("$(calc "$cf / $cw2")")
  done
  scheme=http fotoloom_tls=() wget2_tls=()
  line
  summary_g_median="time $(median "${tfs[@]}")/$(median "${tws[@]}") s = $(calc "$(median "${tfs[@]}") / $(median "${tws[@]}")"),"
  summary_g_median+=" cpu $(median "${cfs[@]}")/$(median "${cws[@]}") s = $(calc "$(median "${cfs[@]}") / $(median "${cws[@]}")")"
  echo "   medians Fotoloom/wget2: $summary_g_median"
}

# check_copies DIR MANIFEST: what Fotoloom kept of each photograph against the builder's
# manifest; sets copies_line (photographs, files, extra copies kept, photographs whose
# largest copy is missing) and prints every file that should not be there and every
# photograph kept without its largest copy, with the pictures' sizes
check_copies() {
  local folder=$1 manifest=$2 report=$work/copies.$$
  find "$folder" -name '*.jpg' -not -path '*/Info/*' -type f -print0 | xargs -0 -r md5sum |
    awk 'NR == FNR { if (!($1 in line)) line[$1] = $0; next }
         { print ($1 in line) ? line[$1] : $1 " - unknown " $2 " - - -" }' "$manifest" - > "$report"
  local photos files extra missing
  photos=$(awk '$3 == "largest"' "$manifest" | wc -l)
  files=$(wc -l < "$report")
  extra=$(awk '$3 != "largest"' "$report" | wc -l)
  # of equal bytes at several addresses the manifest names the first "largest"
  missing=$(awk 'NR == FNR { if ($3 == "largest") want[$7] = $0; next } $3 == "largest" { got[$7] = 1 }
                 END { for (p in want) if (!(p in got)) n++; print n + 0 }' "$manifest" "$report")
  copies_line="$photos photographs, $files files, $extra copies kept, $missing without their largest copy"
  if [ "$extra" -gt 0 ] || [ "$missing" -gt 0 ] || [ "$files" -ne "$photos" ]; then
    echo "   copies: $copies_line" >&2
    awk 'NR == FNR { if ($3 == "largest") want[$7] = $4 " " $5 "x" $6 " " $2 " B"; next }
         $3 != "largest" { print "     kept " $3 " " $4 " " $5 "x" $6 " " $2 " B of " $7 " (largest: " want[$7] ")" }' \
      "$manifest" "$report" >&2
    awk 'NR == FNR { if ($3 == "largest") want[$7] = $4 " " $5 "x" $6 " " $2 " B"; next }
         $3 == "largest" { got[$7] = 1 }
         END { for (p in want) if (!(p in got)) print "     missing the largest of " p ": " want[p] }' \
      "$manifest" "$report" >&2
    copies_ok=no
  else
    copies_ok=yes
  fi
  rm -f "$report"
}

scenario_h() {
  local h_runs=$runs
  [ "$h_runs" -ge 3 ] || h_runs=3
  local gallery=$build/gallery_site
  "$root/bench/gallery_site.sh" "$gallery"
  local n photos
  n=$(awk '$3 != "private"' "$gallery/manifest.txt" | wc -l)
  photos=$(awk '$3 == "largest"' "$gallery/manifest.txt" | wc -l)
  echo
  echo "H. Debian's gallery generators (llgal, igal2, lazygal) over $photos of Debian's photographs ($n pictures on"
  echo "   the site, bench/gallery_site.sh), https, 100 ms latency: --eager against wget2 (4 threads), $h_runs runs;"
  echo "   Fotoloom with the default filters should keep the largest copy of each photograph within the bounds"
  line
  printf '%-4s %-15s %9s %7s %8s %10s %12s %8s  %s\n' run contender "time s" "cpu s" "rss MB" requests "time/bound" saved load
  line
  scheme=https fotoloom_tls=(--ca-file "$ca") wget2_tls=("--ca-certificate=$ca")
  site_manifest=$gallery/manifest.txt fotoloom_kinds=largest wget2_kinds='largest|same|copy'
  local run order who tfs=() tws=()
  for run in $(seq 1 "$h_runs"); do
    if [ $((run % 2)) -eq 1 ]; then order="fotoloom-eager wget2"; else order="wget2 fotoloom-eager"; fi
    local tf= tw2=
    for who in $order; do
      local dir=$work/H.$run.$who before_load want=$photos
      before_load=$(load)
      contender "$who" "$dir" --root "$gallery/site" --latency 100 --tls
      check_refused "$dir" "$who"
      local requests
      requests=$(value requests "$counters")
      case $who in wget2) want=$n ;; esac
      printf '%-4s %-15s %9s %7s %8s %10s %12s %8s  %s\n' "$run" "$who" "$seconds" "$cpu" "$rss" "$requests" \
        "$(calc "$seconds / ($requests * 0.1 / 4)")" "$saved_count/$want" "$before_load"
      case $who in
        wget2) tw2=$seconds ;;
        fotoloom*)
          tf=$seconds
          check_copies "$dir" "$dir/manifest.txt"
          printf '%-4s %-15s %s\n' "$run" "copies" "$copies_line"
          summary_h_copies+=("$copies_ok")
          ;;
      esac
    done
    printf '%-4s %-15s %9s\n' "$run" "F/wget2" "$(calc "$tf / $tw2")"
    tfs+=("$tf") tws+=("$tw2")
    summary_h+=("$(calc "$tf / $tw2")")
  done
  scheme=http fotoloom_tls=() wget2_tls=() site_manifest= fotoloom_kinds=wide wget2_kinds='wide|narrow|thumb'
  line
  summary_h_median="time $(median "${tfs[@]}")/$(median "${tws[@]}") s = $(calc "$(median "${tfs[@]}") / $(median "${tws[@]}")")"
  echo "   medians Fotoloom/wget2: $summary_h_median; saved: Fotoloom one file per photograph, wget2 every picture"
  echo "   time/bound: the time against requests x 100 ms / 4 connections"
}

summary_a=()
summary_b=()
summary_b_requests=()
summary_b_bound=()
summary_b_cpu=()
summary_b_rss=()
summary_b_nosave=()
summary_b_copies=()
summary_c=()
summary_d=()
summary_e=()
summary_f=()
summary_f_before=()
summary_g=()
summary_g_cpu=()
summary_g_median=
summary_h=()
summary_h_median=
summary_h_copies=()
echo "Crawl benchmark: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $runs runs per scenario ($(uptime))"
echo "fotoloom: $fotoloom"
echo "wget:     $(command -v wget) ($(wget --version | head -n 1))"
echo "wget2:    $(command -v wget2) ($(wget2 --version | head -n 1))"
for s in "${scenarios[@]}"; do
  case $s in
    A | a) scenario_a ;;
    B | b) scenario_b ;;
    C | c) scenario_c ;;
    D | d) scenario_d ;;
    E | e) scenario_e ;;
    F | f) scenario_f ;;
    G | g) scenario_g ;;
    H | h) scenario_h ;;
    *) echo "crawl_bench: unknown scenario '$s' (A to H)" >&2; exit 2 ;;
  esac
done

echo
echo "Summary (each run; target in brackets)"
[ ${#summary_a[@]} -eq 0 ] || echo "  A  measured/bound pictures per second:  ${summary_a[*]}  [>= 0.90]"
if [ ${#summary_b[@]} -gt 0 ]; then
  echo "  B  Fotoloom --eager time / wget2 time:   ${summary_b[*]}  [<= 0.95]"
  echo "     requests Fotoloom/wget2:             ${summary_b_requests[*]}  [no more than wget2]"
  echo "     time / latency bound, Fotoloom/wget2: ${summary_b_bound[*]}"
  echo "     CPU time Fotoloom / wget2:           ${summary_b_cpu[*]}  [< 2]"
  echo "     peak RSS MB Fotoloom/wget2:          ${summary_b_rss[*]}"
fi
[ ${#summary_b_copies[@]} -eq 0 ] || echo "  B  --eager cpu keeping the largest copy / keeping every copy: ${summary_b_copies[*]}  [<= 1.10]"
[ ${#summary_b_nosave[@]} -eq 0 ] || echo "  B  --eager time with / without saves during the crawl: ${summary_b_nosave[*]}  [<= 1.05]"
[ ${#summary_c[@]} -eq 0 ] || echo "  C  Fotoloom body bytes / wget bytes:     ${summary_c[*]}  [<= 0.55]"
[ ${#summary_d[@]} -eq 0 ] || echo "  D  RSS growth with 10x pictures, crawl/lists MB: ${summary_d[*]}"
[ ${#summary_e[@]} -eq 0 ] || echo "  E  HTTP cache, shared/none:             ${summary_e[*]}"
[ ${#summary_f[@]} -eq 0 ] || echo "  F  Fotoloom --eager time / wget2 time:   ${summary_f[*]}  [<= 1.0]"
[ ${#summary_f_before[@]} -eq 0 ] || echo "     BEFORE --eager time / wget2 time:     ${summary_f_before[*]}"
if [ ${#summary_g[@]} -gt 0 ]; then
  echo "  G  https --eager time / wget2 time:     ${summary_g[*]}"
  echo "     CPU time Fotoloom / wget2:           ${summary_g_cpu[*]}"
  echo "     medians: $summary_g_median  [time <= 1.0, cpu <= 2]"
fi
if [ ${#summary_h[@]} -gt 0 ]; then
  echo "  H  generators' gallery, https --eager time / wget2 time: ${summary_h[*]}"
  echo "     medians: $summary_h_median  [<= 1.0]"
  echo "     one file per photograph, the largest in bounds: ${summary_h_copies[*]}  [yes]"
fi
if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "  every contender saved exactly the pictures it should, byte for byte"
