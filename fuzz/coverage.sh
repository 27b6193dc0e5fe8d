#!/usr/bin/env bash
# make fuzz-coverage: the lines of the host, the drawing library and the module that a fuzz
# target's inputs reach.  Builds the targets' replay programs with clang's source-based
# coverage (no sanitizers) in a build dir of their own, replays every input make fuzz kept
# (the scratch corpus), the committed seeds and the crashers, and prints llvm-cov's report.
#
#   FUZZ_TARGET=session          the target to measure
#   FUZZ_BUILD=build-fuzz        where make fuzz left its corpus
#   FUZZ_COVERAGE_BUILD=build-fuzz-cov
set -euo pipefail
cd "$(dirname "$0")/.."

target=${FUZZ_TARGET:-session}
corpus=${FUZZ_BUILD:-build-fuzz}/corpus/$target
build=${FUZZ_COVERAGE_BUILD:-build-fuzz-cov}
cores=${JOBS:-6}

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$cores" --target "fuzz_$target"

profiles="$build/profiles/$target"
rm -rf "$profiles"
mkdir -p "$profiles" "$corpus"
# One profile per loaded object (the program, the module, the drawing library).
LLVM_PROFILE_FILE="$profiles/%m.profraw" "$build/bin/fuzz_$target" \
  "$corpus" "fuzz/corpus/$target" "fuzz/crashers/$target" 2>/dev/null
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
objects=()
for object in "$build/bin/Huesift.kqx" "$build/bin/libhostdraw.so"; do
  [[ -f $object ]] && objects+=(-object "$object")
done
llvm-cov-14 report "$build/bin/fuzz_$target" "${objects[@]}" \
  -instr-profile="$profiles/merged.profdata" -ignore-filename-regex="^/usr/|^$PWD/fuzz/" \
  -show-region-summary=false -show-branch-summary=false
