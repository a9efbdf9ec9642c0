#!/usr/bin/env bash
# Builds the Debian package of Zelvo with CPack and prints the path of the .deb on standard
# output (everything else goes to standard error).
#
#   scripts/package.sh [BUILD_DIR]
#
# BUILD_DIR (default: build-package) is configured, when it is not a build tree yet, as the
# tested build (RelWithDebInfo, warnings as errors) without the tests; CPack strips the programs.
# An existing build tree is packaged as it is configured.
# Install the result with: sudo apt-get install ./zelvo_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build-package}"

scripts/install-deps.sh >&2
# dpkg-shlibdeps works out the package's dependencies on the system's libraries.
command -v dpkg-shlibdeps >/dev/null || {
    echo "package.sh: dpkg-shlibdeps is missing (Debian package dpkg-dev)" >&2
    exit 1
}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_WERROR=ON \
        -DZELVO_BUILD_TESTS=OFF >&2
fi
cmake --build "$build_dir" >&2

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
(cd "$build_dir" && cpack -G DEB) | tee "$log" >&2
deb="$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)"
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "package.sh: cpack made no .deb" >&2
    exit 1
fi
echo "$deb"
