#!/usr/bin/env bash
# Runs "Using it from a program" of the README as a user would: its install command, then, after
# the installed tree has been moved (it must not depend on where it was installed), its pkg-config
# and CMake snippets in empty folders, each as written there. The snippets are taken from the
# README by their markers, so the two cannot drift apart. Then the consumer program and a user's
# test with the installed hooks (examples/installed/), the same through add_subdirectory of this
# tree (examples/subdirectory/), and the installed tools.
# Usage: scripts/check-install.sh [BUILD_DIR]   (a build to install instead of the README's
# release build)
set -euo pipefail
cd "$(dirname "$0")/.."

source="$PWD"
work="$source/build/install-check"
rm -rf "$work"
mkdir -p "$work"

fail() {
    echo "check-install: $*" >&2
    exit 1
}

# The fenced block after the README's marker "<!-- KIND: NAME -->".
snippet() {
    awk -v marker="<!-- $1: $2 -->" '
        $0 == marker { found = 1; next }
        found && /^```/ { if (inside) exit; inside = 1; next }
        inside { print }' README.md
}

# Runs a README command in a folder with HOME set as the README assumes; shows its output on
# failure.
run_snippet() {
    local name="$1" dir="$2" home="$3" text
    text="$(snippet command "$name")"
    [[ -n "$text" ]] || fail "the README has no command marked $name"
    if ! (cd "$dir" && HOME="$home" bash -euo pipefail -c "$text") >"$work/$name.out" 2>&1; then
        tail -n 30 "$work/$name.out" >&2
        fail "the README's $name command failed (output: $work/$name.out)"
    fi
}

# The install, into a staging home, then moved to the home the snippets see.
mkdir -p "$work/staging-home" "$work/home"
if [[ $# -ge 1 ]]; then
    cmake --install "$1" --prefix "$work/staging-home/orlix" >"$work/install.out"
else
    run_snippet install "$source" "$work/staging-home"
fi
mv "$work/staging-home/orlix" "$work/home/orlix"
prefix="$work/home/orlix"
echo "install: ok"

# Nothing but the faces is installed, with the version header and the license.
if find "$prefix/include" -path '*internal*' | grep -q .; then
    fail "internal headers were installed"
fi
[[ -f "$prefix/include/orlix/orlixversion.h" ]] || fail "orlixversion.h was not installed"
# Only OrlixService.h and the orlix/ folder at the top of the include folder: a program's own
# header of a name like services.h meets none of ours.
[[ "$(ls "$prefix/include" | tr '\n' ' ')" == "OrlixService.h orlix " ]] ||
    fail "headers other than OrlixService.h and orlix/ at the top of the include folder: $(ls "$prefix/include")"
find "$prefix" -name LICENSE -type f | grep -q . || fail "LICENSE was not installed"

# pkg-config, in an empty folder with the README's program.
mkdir -p "$work/pkg-config"
snippet file app.cpp >"$work/pkg-config/app.cpp"
run_snippet pkg-config "$work/pkg-config" "$work/home"
grep -qx "4 workers" "$work/pkg-config.out" || fail "the pkg-config program did not read its Orlix.ini"
grep -q $'\tStart\r$' "$work/pkg-config/root/Halvoren.log" && grep -q $'\tOK\r$' "$work/pkg-config/root/Halvoren.log" ||
    fail "the pkg-config program left no writer's lines in its log"
grep -q '^License: MIT' "$(find "$prefix" -name orlixservice.pc)" || fail "orlixservice.pc names no license"
echo "README's pkg-config snippet: ok"

# CMake, in an empty folder with the README's CMakeLists.txt, program and test.
mkdir -p "$work/cmake"
for file in CMakeLists.txt app.cpp app_test.cpp; do
    snippet file "$file" >"$work/cmake/$file"
    [[ -s "$work/cmake/$file" ]] || fail "the README shows no $file"
done
run_snippet cmake "$work/cmake" "$work/home"
[[ "$("$work/cmake/build/app")" == "2 workers" ]] || fail "the CMake program did not run"
echo "README's CMake snippet: ok"

# The consumer, which calls every export, and a user's test with the hooks: against the installed
# package, then through add_subdirectory of this tree. Each runs in a device root of its own and
# must leave its log line there.
run_consumer() {
    local how="$1" program="$2" root="$work/root-$1"
    mkdir -p "$root"
    if ! ORLIX_DEVICE_ROOT="$root" "$program" >"$work/$how.out" 2>&1; then
        cat "$work/$how.out" >&2
        fail "the consumer built through $how failed"
    fi
    grep -q "consumer started" "$root/Halvoren.log" ||
        fail "the consumer built through $how left no log line in its device root"
    mkdir -p "$work/root-usertest-$how"
    "$(dirname "$program")/usertest" "$work/root-usertest-$how" >/dev/null ||
        fail "a user's test with the hooks, built through $how, failed"
    echo "consumer and user's test built through $how: ok"
}
cmake -S examples/installed -B "$work/find_package-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package-build" >/dev/null
run_consumer find_package "$work/find_package-build/consumer"
cmake -S examples/subdirectory -B "$work/add_subdirectory-build" >"$work/add_subdirectory.out"
cmake --build "$work/add_subdirectory-build" --target consumer usertest >>"$work/add_subdirectory.out"
run_consumer add_subdirectory "$work/add_subdirectory-build/consumer"

# The tools run from the moved tree.
bindir="$(dirname "$(find "$prefix" -name orlix-ini -type f)")"
printf '[S]\r\na=1\r\n' >"$work/tool.ini"
if [[ "$("$bindir/orlix-ini" "$work/tool.ini" S a)" != 1 ]] || ! "$bindir/orlix-profile" --help >/dev/null; then
    fail "the installed tools do not run"
fi
echo "installed tools: ok"

# Programs written for the device: the README's device snippets as written there, then the
# programs of examples/device built from the installed package through pkg-config and through
# orlix_add_device_program, each run with the installed orlix-run under a root of its own.
mkdir -p "$work/device-pkg-config" "$work/device-cmake"
snippet file service.cpp >"$work/device-pkg-config/service.cpp"
run_snippet device-pkg-config "$work/device-pkg-config" "$work/home"
grep -qF 'started with "one two", 7 units' "$work/device-pkg-config.out" ||
    fail "the README's device program did not print its command line"
grep -qF 'started with "one two", 7 units' "$work/device-pkg-config/root/Halvoren.log" ||
    fail "the README's device program left no log line"
snippet file service.cpp >"$work/device-cmake/service.cpp"
snippet file device-CMakeLists.txt >"$work/device-cmake/CMakeLists.txt"
cmake -S "$work/device-cmake" -B "$work/device-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/device-cmake/build" >/dev/null
[[ "$("$bindir/orlix-run" "$work/device-cmake/build/service.exe" x)" == 'started with "x", 1 units' ]] ||
    fail "the README's device program built with orlix_add_device_program did not run"
echo "README's device snippets: ok"

devicepc="$(dirname "$(find "$prefix" -name orlixservice-device.pc)")"
read -r -a deviceflags <<<"$(PKG_CONFIG_PATH="$devicepc" pkg-config --cflags --libs orlixservice-device)"
mkdir -p "$work/device-examples-pkg-config"
for source in examples/device/*.cpp; do
    c++ "$source" "${deviceflags[@]}" \
        -o "$work/device-examples-pkg-config/$(basename "$source" .cpp).exe"
done
scripts/check-device-programs.sh "$work/device-examples-pkg-config" "$bindir/orlix-run" \
    "$work/device-runs-pkg-config"
cmake -S examples/device -B "$work/device-examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/device-examples-cmake" >/dev/null
scripts/check-device-programs.sh "$work/device-examples-cmake" "$bindir/orlix-run" \
    "$work/device-runs-cmake"
