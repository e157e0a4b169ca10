#!/usr/bin/env bash
# Builds the Debian package build/pavlune-agent_<version>-<release>_<arch>.deb (installs what is
# missing when run as root, builds, then packs the install step under /usr with CPack) and
# checks it with lintian where lintian is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then scripts/install-deps.sh; fi
scripts/build.sh
cd build
rm -f pavlune-agent_*.deb
cpack -G DEB
ls -l "$PWD"/pavlune-agent_*.deb
if command -v lintian >/dev/null; then lintian pavlune-agent_*.deb; fi
