#!/usr/bin/env bash
# ./bridgeterm as a user types it, on a small tree of the project's shape:
# the wrapper copied next to a CMakeLists.txt whose targets (firmware,
# bridgeterm-sim, bridgeterm-fuzz, web_assets) take a second to build, and
# whose bridgeterm-sim prints the arguments it was given, one a line.
#
#   wrapper_test.sh WRAPPER SIM CASE
#
# WRAPPER is ./bridgeterm, SIM the real bridgeterm-sim (whose --help lists
# the options that the wrapper must know); CASE is one of the functions
# below.
set -euo pipefail

WRAPPER="$1"
REAL_SIM="$2"
CASE="$3"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/bridgeterm-wrapper-test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
TREE="$WORK/tree"
BUILD_DIR="$WORK/build"
export TMPDIR="$WORK/tmp"  # where the wrapper keeps its build log
mkdir -p "$TREE/tests/e2e/junit" "$TMPDIR" "$WORK/bin"
cp "$WRAPPER" "$TREE/bridgeterm"
echo '{}' >"$TREE/tests/e2e/junit/package-lock.json"
printf '#include <stdio.h>\nint main(int c, char **v) { for (int i = 1; i < c; ++i) puts(v[i]); return 0; }\n' \
  >"$TREE/sim.c"
printf 'int main(void) { return 0; }\n' >"$TREE/firmware.c"
cat >"$TREE/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(wrapper_test C)
option(BRIDGETERM_WERROR "" OFF)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
add_executable(firmware firmware.c)
add_executable(bridgeterm-sim sim.c)
add_executable(bridgeterm-fuzz sim.c)
add_custom_command(OUTPUT page.html COMMAND ${CMAKE_COMMAND} -E touch page.html COMMENT "board view: the page")
add_custom_target(web_assets DEPENDS page.html)
# A configure that fails (a package missing, say).
if(EXISTS ${CMAKE_SOURCE_DIR}/broken)
  message(FATAL_ERROR "a package is missing")
endif()
# A build that takes long enough to be interrupted.
if(EXISTS ${CMAKE_SOURCE_DIR}/slow)
  add_custom_target(slow COMMAND sleep 60)
  add_dependencies(firmware slow)
endif()
CMAKE

# Programs that say they were called: installing is not what these runs
# may do (apt-get, sudo), or may do only where the tests need it (npm).
for tool in apt-get sudo npm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\n[ %s = npm ]\n' "$tool" "$WORK" "$tool" >"$WORK/bin/$tool"
  chmod +x "$WORK/bin/$tool"
done
export PATH="$WORK/bin:$PATH"
export BRIDGETERM_BUILD_DIR="$BUILD_DIR"
export BRIDGETERM_WEB_PORT=8718
unset BRIDGETERM_NO_SETUP CMAKE_GENERATOR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the wrapper; its status in STATUS, stdout in OUT, stderr in ERR.
wrapper() {
  STATUS=0
  "$TREE/bridgeterm" "$@" >"$WORK/out" 2>"$WORK/err" </dev/null || STATUS=$?
  OUT="$(cat "$WORK/out")"
  ERR="$(cat "$WORK/err")"
}

expect_eq() {  # WHAT WANT GOT
  [ "$2" = "$3" ] || fail "$1: want
---
$2
---
got
---
$3
---"
}

# Each stage that has work says so once on stderr; a build with nothing to
# do says nothing.
SaysEachStageThatHasWork() {
  wrapper --no-setup run --run-for 1
  expect_eq "status of a cold run" 0 "$STATUS"
  expect_eq "stages of a cold run" "bridgeterm: configuring the build in $BUILD_DIR
bridgeterm: building the firmware image
bridgeterm: building the simulator (bridgeterm-sim)" "$ERR"
  expect_eq "the simulator's arguments" $'--run-for\n1' "$OUT"
  wrapper --no-setup run
  expect_eq "stages of a run with nothing to build" "" "$ERR"
  wrapper --no-setup run --web
  expect_eq "stages of the first run with the page" "bridgeterm: building the board view's page" "$ERR"
  expect_eq "the default port" $'--web\n8718' "$OUT"
  wrapper --no-setup run --web 9000
  expect_eq "stages of the next run with the page" "" "$ERR"
  touch "$TREE/sim.c"
  wrapper --no-setup run
  expect_eq "stages after an edit" "bridgeterm: building the simulator (bridgeterm-sim)" "$ERR"
  echo "# changed" >>"$TREE/CMakeLists.txt"
  wrapper --no-setup run
  expect_eq "stages after a CMake file changed" "bridgeterm: configuring the build in $BUILD_DIR again" "$ERR"
  # A failed build shows its output and says so.
  echo 'syntax error' >>"$TREE/firmware.c"
  wrapper --no-setup run
  expect_eq "status of a failed build" 1 "$STATUS"
  [[ "$ERR" == *"bridgeterm: building the firmware image"*"syntax error"*"bridgeterm: the build failed" ]] ||
    fail "a failed build: $ERR"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "the build log was left: $(ls -A "$TMPDIR")"
}

# run, scenario, debug and fuzz install the Debian packages that are
# missing but none of the tests' npm packages; test and setup install those.
InstallsOnlyWhatTheCommandNeeds() {
  local command
  for command in "run" "scenario s.yaml" "debug" "fuzz"; do
    # shellcheck disable=SC2086  # the command's words
    wrapper $command
    expect_eq "status of $command" 0 "$STATUS"
    [ ! -e "$WORK/called" ] || fail "$command installed: $(cat "$WORK/called")"
  done
  wrapper setup
  expect_eq "status of setup" 0 "$STATUS"
  expect_eq "what setup installed" "npm ci --no-audit --no-fund --loglevel=error" "$(cat "$WORK/called")"
  rm "$WORK/called"
  wrapper test
  expect_eq "what test installed" "npm ci --no-audit --no-fund --loglevel=error" "$(cat "$WORK/called")"
}

# The arguments as bridgeterm-sim gets them, or the refusal: values go on as
# they are (never taken for a scenario file, an image, or a port), and a
# word the wrapper does not know is named.
#   STATUS | WRAPPER ARGUMENTS | THE SIMULATOR'S ARGUMENTS, OR THE MESSAGE
ARGUMENT_CASES='
0 | scenario a.yaml --junit r.yml | --scenario a.yaml --junit r.yml
0 | scenario --trace-file t.yaml --trace uart b.yml my.elf | --trace-file t.yaml --trace uart --scenario b.yml my.elf
0 | scenario --junit=r.yaml a.yml | --junit=r.yaml --scenario a.yml
0 | scenario --scenario a.txt | --scenario a.txt
0 | scenario a.yaml -- b.yaml | --scenario a.yaml -- b.yaml
2 | scenario | bridgeterm: scenario needs a scenario file: ./bridgeterm scenario FILE.yaml... [OPTIONS] [IMAGE.elf]
2 | scenario --junit r.xml my.elf | bridgeterm: scenario needs a scenario file: ./bridgeterm scenario FILE.yaml... [OPTIONS] [IMAGE.elf]
2 | scenario a.yaml --frob | bridgeterm: scenario: unknown option --frob (build/bin/bridgeterm-sim --help lists them)
0 | run --vcd --stats | --vcd --stats
0 | run --input-file --web --web 9000 | --input-file --web --web 9000
0 | run --web --stats | --web 8718 --stats
0 | run --web=0 a.yaml | --web=0 a.yaml
0 | run -- -odd.elf | -- -odd.elf
2 | run --frob=1 | bridgeterm: run: unknown option --frob (build/bin/bridgeterm-sim --help lists them)
2 | run -x | bridgeterm: run: unknown option -x (build/bin/bridgeterm-sim --help lists them)
0 | debug --trace-file x.elf --trace pin | --gdb 3333 --gdb-wait --trace-file x.elf --trace pin
0 | debug --gdb 4444 --gdb-wait my.elf | --gdb 4444 --gdb-wait my.elf
0 | debug --gdb=0 | --gdb-wait --gdb=0
2 | debug --frob | bridgeterm: debug: unknown option --frob (build/bin/bridgeterm-sim --help lists them)
2 | --version | bridgeterm: unknown option --version (./bridgeterm help lists the commands and options)
2 | frob | bridgeterm: unknown command '"'"'frob'"'"' (./bridgeterm help lists the commands)
2 | setup now | bridgeterm: setup takes no arguments, not now
'

PassesValuesOnAndNamesUnknownWords() {
  local line status args want
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    status="${line%% | *}"
    line="${line#* | }"
    args="${line%% | *}"
    want="${line#* | }"
    # shellcheck disable=SC2086  # the case's words
    wrapper --no-setup $args
    expect_eq "status of '$args'" "$status" "$STATUS"
    if [ "$status" = 0 ]; then
      expect_eq "the simulator's arguments for '$args'" "$want" "$(echo $OUT)"
    else
      expect_eq "the message for '$args'" "$want" "$ERR"
      expect_eq "stdout for '$args'" "" "$OUT"
    fi
  done <<<"$ARGUMENT_CASES"
}

# Every option that bridgeterm-sim --help lists is known to the wrapper,
# with a value when it takes one.
KnowsEveryOptionOfTheSimulator() {
  local line name value want count=0
  while IFS= read -r line; do
    [[ "$line" =~ ^\ \ (-[A-Za-z],\ )?(--[a-z0-9-]+)(\ [^ ])? ]] || continue
    name="${BASH_REMATCH[2]}"
    value="${BASH_REMATCH[3]}"
    wrapper --no-setup scenario s.yaml "$name" v.yaml
    if [ -n "$value" ]; then want="--scenario s.yaml $name v.yaml"; else want="--scenario s.yaml $name --scenario v.yaml"; fi
    expect_eq "status with $name" 0 "$STATUS"
    expect_eq "the simulator's arguments with $name" "$want" "$(echo $OUT)"
    count=$((count + 1))
  done < <("$REAL_SIM" --help)
  [ "$count" -gt 20 ] || fail "read only $count options from $REAL_SIM --help"
}

# Ctrl-C in a cold build ends the wrapper as Ctrl-C does and leaves no build
# log behind.
CtrlCLeavesNoBuildLog() {
  touch "$TREE/slow"
  set -m  # the wrapper in a process group of its own, as a terminal's job is
  "$TREE/bridgeterm" --no-setup run >/dev/null 2>"$WORK/err" </dev/null &
  local pid=$! status=0 i
  set +m
  for i in $(seq 1 600); do
    [ -n "$(ls -A "$TMPDIR")" ] && break
    sleep 0.05
  done
  [ -n "$(ls -A "$TMPDIR")" ] || fail "no build log while building"
  kill -INT -- "-$pid"
  wait "$pid" || status=$?
  expect_eq "status after Ctrl-C" 130 "$status"
  [ -z "$(ls -A "$TMPDIR")" ] || fail "left behind: $(ls -A "$TMPDIR")"
}

# A configure that failed half-way leaves a cache without a build system;
# once the cause is gone, the next run configures again and builds.
AFailedConfigureIsDoneAgain() {
  touch "$TREE/broken"
  wrapper --no-setup run --run-for 1
  [ "$STATUS" != 0 ] || fail "a run whose configure failed exits 0"
  [ -f "$BUILD_DIR/CMakeCache.txt" ] || fail "no cache after the failed configure: the case shows nothing"
  rm "$TREE/broken"
  wrapper --no-setup run --run-for 1
  expect_eq "status once the configure can succeed" 0 "$STATUS"
  expect_eq "the simulator's arguments" $'--run-for\n1' "$OUT"
}

"$CASE"
