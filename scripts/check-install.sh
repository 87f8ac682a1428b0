#!/usr/bin/env bash
# Installs a build into a staging folder, moves the staged tree elsewhere (it must not depend on
# where it was installed), and builds and runs the consumer program against it twice: through
# find_package and through pkg-config, and a user's test that steers the platform through the
# installed hooks. Each run gets a device root of its own and must leave its log line there.
# Usage: scripts/check-install.sh [BUILD_DIR]   (BUILD_DIR defaults to build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/dev}"
work="$PWD/build/install-check"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"

# Nothing but the faces is installed.
if find "$prefix/include" -path '*internal*' | grep -q .; then
    echo "internal headers were installed" >&2
    exit 1
fi

run_consumer() {
    local how="$1" program="$2" root="$work/root-$1"
    mkdir -p "$root"
    if ! ORLIX_DEVICE_ROOT="$root" "$program" >"$work/$how.out" 2>&1; then
        cat "$work/$how.out" >&2
        echo "the consumer built through $how failed" >&2
        exit 1
    fi
    if ! grep -q "consumer started" "$root/Halvoren.log"; then
        echo "the consumer built through $how left no log line in its device root" >&2
        exit 1
    fi
    echo "consumer built through $how: ok"
}

cmake -S examples/installed -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
run_consumer find_package "$work/cmake-build/consumer"
mkdir -p "$work/root-usertest"
if ! "$work/cmake-build/usertest" "$work/root-usertest"; then
    echo "a user's test with the installed hooks failed" >&2
    exit 1
fi

libdir="$(dirname "$(find "$prefix" -name orlixservice.pc)")/.."
export PKG_CONFIG_PATH="$libdir/pkgconfig"
read -r -a flags <<<"$(pkg-config --cflags --libs orlixservice)"
mkdir -p "$work/pkg-config-build"
c++ -std=c++20 examples/consumer.cpp "${flags[@]}" \
    -Wl,-rpath,"$(pkg-config --variable=libdir orlixservice)" -o "$work/pkg-config-build/consumer"
run_consumer pkg-config "$work/pkg-config-build/consumer"

# The tools run from the moved tree.
bindir="$(dirname "$(find "$prefix" -name orlix-ini -type f)")"
printf '[S]\r\na=1\r\n' >"$work/tool.ini"
if [[ "$("$bindir/orlix-ini" "$work/tool.ini" S a)" != 1 ]] || ! "$bindir/orlix-profile" --help >/dev/null; then
    echo "the installed tools do not run" >&2
    exit 1
fi
echo "installed tools: ok"
