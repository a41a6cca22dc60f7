#!/usr/bin/env bash
# Pictures of Fotoloom's windows as a user sees them: builds when needed,
# harvests the demo gallery into a scratch home, fills a scratch repository
# (fotoloom-repository on a free port) with sample projects, starts a real X
# server (Xvfb, 1280 x 800) and writes PNGs into docs/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/build.sh >/dev/null

work=$(mktemp -d)
xvfb_pid=
repository_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$repository_pid" ]; then kill "$repository_pid" 2>/dev/null || true; wait "$repository_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "harvesting the demo gallery"
# on the terminal, whatever display the caller has
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ./build/bin/fotoloom --home "$work/home" demo --eager \
  >"$work/demo.log" 2>&1 || { cat "$work/demo.log" >&2; exit 1; }

echo "filling a repository with sample projects"
# port 0: the server takes a free port and names its address on its first line
./build/bin/fotoloom-repository --listen 127.0.0.1:0 --database "$work/repository.sqlite" --max-per-minute 0 \
  >"$work/repository.out" 2>"$work/repository.log" &
repository_pid=$!
repository=
for _ in $(seq 100); do
  repository=$(grep -o 'http://127\.0\.0\.1:[0-9]*/[^ ]*' "$work/repository.out" || true)
  [ -n "$repository" ] && break
  kill -0 "$repository_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$repository" ] || { echo "fotoloom-repository did not start" >&2; cat "$work/repository.log" >&2; exit 1; }
./build/bin/repository_samples "$repository" >/dev/null

# the first free display number
display=99
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

mkdir -p docs/screenshots
shoot() {
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$display" XDG_RUNTIME_DIR="$work" ./build/bin/fotoloom_screenshots "$@"
}
echo "the main window crawling the demo gallery"
shoot window "$work/window-home" docs/screenshots
echo "the copies window over a project harvested keeping every copy"
shoot copies "$work/copies-home" docs/screenshots
echo "the viewer, the slide show and the repository browser"
shoot viewer "$work/home" Demo_Galler docs/screenshots "$repository"
# the project manager over projects made through the wizard from small sites the
# tool serves on 127.0.0.1 (each wizard page pictured), preferences and about
env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=":$display" XDG_RUNTIME_DIR="$work" \
  ./build/bin/fotoloom_dialog_screenshots "$work/dialogs" docs/screenshots 2>"$work/dialogs.log" \
  || { cat "$work/dialogs.log" >&2; exit 1; }
