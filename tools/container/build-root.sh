#!/usr/bin/env bash
# Builds the programs and lays out every file the container image adds to its base,
# under PREFIX as if PREFIX were the image's root:
#   PREFIX/usr/local/bin/          qv-server, qv-query, qv-admin, qv-load, qv-maptool (stripped)
#   PREFIX/usr/local/share/qv-server/
#       maps/, assets/props/       where the installed server finds them
#       runtime-packages.txt       the Debian packages of the shared libraries they load
#   PREFIX/srv/qv/                 the working folder (a volume): maps/ starts with the shipped maps
# The Dockerfile's build stage runs it; CI runs it on the host too and starts the server
# from PREFIX with tools/container/smoke-run.sh. The build folder is a temporary one
# (QV_BUILD_DIR names another, which is kept); CMAKE_CXX_COMPILER_LAUNCHER (ccache) is
# honoured.
set -euo pipefail

if [[ $# -ne 1 || -z "$1" || "$1" == -* ]]; then
    echo "usage: tools/container/build-root.sh PREFIX" >&2
    exit 2
fi
mkdir -p "$1"
prefix="$(cd "$1" && pwd)"
source="$(cd "$(dirname "$0")/../.." && pwd)"

build="${QV_BUILD_DIR:-}"
if [[ -z "$build" ]]; then
    build="$(mktemp -d)"
    trap 'rm -rf "$build"' EXIT
fi

# -O2, as the tests and benchmarks build it: the program shipped is the one measured (and
# g++ 12 warns falsely about std::string at -O3, which CI's -Werror would turn into errors).
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DQV_TESTS=OFF -DQV_BENCH=OFF -DQV_FUZZ=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
DESTDIR="$prefix" cmake --install "$build" --prefix /usr/local --strip >/dev/null

share="$prefix/usr/local/share/qv-server"
mkdir -p "$prefix/srv/qv/maps"
cp -R "$share/maps/." "$prefix/srv/qv/maps/"

# The packages whose libraries the programs load, found through the dynamic loader on
# the build host (Debian bookworm, the run stage's release): the run stage installs them.
packages=()
while read -r library; do
    owner="$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(realpath "$library")" 2>/dev/null)" || {
        echo "build-root.sh: no Debian package holds $library" >&2
        exit 1
    }
    packages+=("${owner%%:*}")
done < <(ldd "$prefix"/usr/local/bin/qv-* | awk '$2 == "=>" && $3 ~ /^\// {print $3}' | sort -u)
printf '%s\n' "${packages[@]}" | sort -u >"$share/runtime-packages.txt"

# What the image adds to its base, for the README's size estimate.
tree_kib="$(du -sk "$prefix" | cut -f1)"
echo "build-root.sh: $prefix holds ${tree_kib} KiB"
while read -r package; do
    echo "  runtime package $package: $(dpkg-query -W -f='${Installed-Size}' "$package") KiB"
done <"$share/runtime-packages.txt"
