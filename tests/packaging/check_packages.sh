#!/usr/bin/env bash
# Makes the two Debian packages of a build into a scratch folder and looks inside:
# the declared dependencies, the files each one holds, the paths written into the
# menu entry and the systemd unit, the AppStream metadata, and the programs
# starting from the unpacked tree.
#   tests/packaging/check_packages.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_packages.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
program=$(ls "$work"/out/fotoloom_*.deb)
server=$(ls "$work"/out/fotoloom-repository_*.deb)

# (each check greps a saved text: grep -q on a pipe would end its writer early)
program_depends=$(dpkg-deb -f "$program" Depends)
server_depends=$(dpkg-deb -f "$server" Depends)
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6webenginewidgets6 libbz2-1.0 libjpeg62-turbo; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$program_depends" || fail "fotoloom does not depend on $lib: $program_depends"
done
for lib in libqt6core6 libqt6sql6 libqt6sql6-sqlite libmicrohttpd12 libjpeg62-turbo; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$server_depends" || fail "fotoloom-repository does not depend on $lib: $server_depends"
done
# the server links no GUI library
if grep -Eq "libqt6(gui|widgets|webengine)" <<<"$server_depends"; then fail "fotoloom-repository depends on a GUI library"; fi

dpkg-deb -c "$program" | awk '{print $6}' >"$work/program.list"
dpkg-deb -c "$server" | awk '{print $6}' >"$work/server.list"
dpkg-deb -x "$program" "$work/root"
dpkg-deb -x "$server" "$work/root"
r=$work/root
for f in usr/bin/fotoloom usr/bin/fotoloom-gui usr/share/man/man1/fotoloom.1.gz usr/share/man/man1/fotoloom-gui.1.gz usr/share/applications/fotoloom.desktop \
         usr/share/metainfo/org.fotoloom.Fotoloom.metainfo.xml usr/share/icons/hicolor/256x256/apps/fotoloom.png \
         usr/share/fotoloom/data/categories.dat usr/share/fotoloom/images/infopanel.png; do
  grep -qx "\./$f" "$work/program.list" || fail "fotoloom lacks /$f"
done
for f in usr/bin/fotoloom-repository usr/share/man/man1/fotoloom-repository.1.gz \
         usr/lib/systemd/system/fotoloom-repository.service; do
  grep -qx "\./$f" "$work/server.list" || fail "fotoloom-repository lacks /$f"
done
if grep -q "usr/share/fotoloom/" "$work/server.list"; then fail "fotoloom-repository holds the program's data"; fi

grep -qx "Exec=/usr/bin/fotoloom" "$r/usr/share/applications/fotoloom.desktop" || fail "the menu entry does not start /usr/bin/fotoloom"
grep -q "^ExecStart=/usr/bin/fotoloom-repository " "$r/usr/lib/systemd/system/fotoloom-repository.service" \
  || fail "the unit does not start /usr/bin/fotoloom-repository"
grep -q "<launchable type=\"desktop-id\">fotoloom.desktop</launchable>" "$r/usr/share/metainfo/org.fotoloom.Fotoloom.metainfo.xml" \
  || fail "the AppStream metadata names another menu entry"
appstreamcli validate --no-net "$r/usr/share/metainfo/org.fotoloom.Fotoloom.metainfo.xml" >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
for page in fotoloom fotoloom-gui fotoloom-repository; do
  zcat "$r/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH " || fail "$page.1 is no manual page"
done

# the unpacked programs run against the system's libraries and find their own data
version=$(dpkg-deb -f "$program" Version)
version=${version%-*}
grep -q "$version" <<<"$("$r/usr/bin/fotoloom-repository" --version)" || fail "fotoloom-repository --version"
grep -q "$version" <<<"$("$r/usr/bin/fotoloom" --version)" || fail "fotoloom --version"
home=$work/home
mkdir "$home"
env -u DISPLAY -u WAYLAND_DISPLAY "$r/usr/bin/fotoloom" --home "$home" new http://gallery.example/ --title Check \
  >"$work/new.log" 2>&1 || { cat "$work/new.log" >&2; fail "the unpacked fotoloom new"; }
cmp -s "$r/usr/share/fotoloom/data/categories.dat" "$home/data/categories.dat" \
  || fail "the unpacked fotoloom did not start its home from /usr/share/fotoloom"
echo "fotoloom and fotoloom-repository packages checked"
