#!/usr/bin/env bash
# Builds the demo of the library's main job and runs it: a product program below a device root
# folder that it prepares itself (build/dev/examples/demo-root, or --root DIR). Whatever is missing
# is installed from Debian's packages first.
# Usage: scripts/demo.sh [--root DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --preset dev >/dev/null
cmake --build --preset dev --target demo >/dev/null
exec build/dev/examples/demo "$@"
