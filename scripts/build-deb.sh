#!/usr/bin/env bash
# Builds the Debian package of the helper: scripts/build-deb.sh [BUILD_DIR]
# (default build). Prints the path of the .deb.
#
# The package carries the signing anchor and signatures made with a team key. A vendor
# build names its own (never committed) with the environment:
#   QEN_PACKAGE_ANCHOR=anchor.pem QEN_PACKAGE_SIGNING_KEY=team.key \
#   QEN_PACKAGE_SIGNING_CERT=team.pem [QEN_PACKAGE_SIGNING_CHAIN=chain.pem] scripts/build-deb.sh
# Without them a development set-up is made in BUILD_DIR/dev-signing by
# scripts/dev-signing.sh (for tests and the demo only: its keys are throwaway).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ -z "${QEN_PACKAGE_ANCHOR:-}" ]; then
    keys=$(realpath -m "$build/dev-signing")
    ./scripts/dev-signing.sh "$keys" >/dev/null
    QEN_PACKAGE_ANCHOR=$keys/anchor.pem
    QEN_PACKAGE_SIGNING_KEY=$keys/team.key
    QEN_PACKAGE_SIGNING_CERT=$keys/team.pem
    QEN_PACKAGE_SIGNING_CHAIN=
fi
QEN_TARGETS="QENHelper qenctl qen-codesign qen-netprefs" ./scripts/setup.sh "$build" \
    -DQEN_PACKAGE_ANCHOR="$(realpath "$QEN_PACKAGE_ANCHOR")" \
    -DQEN_PACKAGE_SIGNING_KEY="$(realpath "$QEN_PACKAGE_SIGNING_KEY")" \
    -DQEN_PACKAGE_SIGNING_CERT="$(realpath "$QEN_PACKAGE_SIGNING_CERT")" \
    -DQEN_PACKAGE_SIGNING_CHAIN="${QEN_PACKAGE_SIGNING_CHAIN:+$(realpath "$QEN_PACKAGE_SIGNING_CHAIN")}" >&2
(cd "$build" && cpack -G DEB >&2)
ls -t "$build"/qen-helper_*.deb | head -1
