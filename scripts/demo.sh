#!/usr/bin/env bash
# Builds the demo of the library's main job and runs it: a product program below a device root
# folder that it prepares itself (build/demo/examples/demo-root, or --root DIR). What the demo needs
# and the machine lacks (the compiler, CMake and its generator) is installed from Debian's packages
# first.
# Usage: scripts/demo.sh [--root DIR]
set -euo pipefail
# A relative root is taken from the caller's folder, before the checkout becomes the current one.
args=()
while [ $# -gt 0 ]; do
    if [ "$1" = --root ] && [ $# -ge 2 ] && [ -n "$2" ] && [ "${2#/}" = "$2" ]; then
        args+=(--root "$PWD/$2")
        shift 2
    else
        args+=("$1")
        shift
    fi
done
cd "$(dirname "$0")/.."

scripts/setup.sh demo
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset demo >/dev/null
cmake --build --preset demo >/dev/null
exec build/demo/examples/demo "${args[@]}"
