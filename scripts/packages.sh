#!/usr/bin/env bash
# Builds Fotoloom (as scripts/build.sh does) and makes its two Debian packages,
# fotoloom and fotoloom-repository, in build/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
rm -f build/packages/*.deb
(cd build && cpack -G DEB -B packages)
ls -l build/packages/*.deb
