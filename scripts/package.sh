#!/usr/bin/env bash
# Installs what is needed, builds into build/ and makes the Debian package there:
# build/senvik_VERSION_ARCH.deb, its dependencies found by dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
(cd build && cpack -G DEB)
ls -1 build/senvik_*.deb
