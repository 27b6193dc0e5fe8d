#!/usr/bin/env bash
# make fuzz: builds the fuzz targets with clang, libFuzzer and the address and undefined-
# behaviour sanitizers (the module, the host and the drawing library included) in a build dir
# of their own, then runs each target for FUZZ_SECONDS on its committed seeds and crashers and
# prints what each one did.
#
#   FUZZ_SECONDS=60      seconds per target
#   FUZZ_JOBS=1          processes per target (libFuzzer's -fork); at most the cores you may use
#   FUZZ_TARGETS="..."   the targets to run, of: session resources drawing cli_values serve png
#   FUZZ_BUILD=build-fuzz
#
# New inputs a run finds go to $FUZZ_BUILD/corpus/TARGET/, never into the source tree; an input
# that fails is written to $FUZZ_BUILD/artifacts/TARGET/ (to keep it, minimise it with
# -minimize_crash=1, fix the fault, and add it to fuzz/crashers/TARGET/).  Each run's log is
# $FUZZ_BUILD/logs/TARGET.log.  The exit status is non-zero when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-session resources drawing cli_values serve png}
build=${FUZZ_BUILD:-build-fuzz}
cores=${JOBS:-6}

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
sanitizers+=" -fsanitize=fuzzer-no-link -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUESIFT_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" >/dev/null
programs=()
for t in $targets; do programs+=("fuzz_$t"); done
cmake --build "$build" -j "$cores" --target "${programs[@]}"

# Each target's own settings: how long an input may be, and a dictionary when it has one.  The
# drawing library keeps what it hands out in books that only grow, so libFuzzer would take
# every session for a leak and scan for it; LeakSanitizer still checks the whole run at its end.
options_for() {
  case "$1" in
    session) echo "-max_len=2048 -detect_leaks=0" ;;
    resources) echo "-max_len=16384" ;;
    drawing) echo "-max_len=8192 -detect_leaks=0" ;;
    # A frame list may name ten million frames, which take a second to sort natively and many
    # more under the sanitizers: such an input is slow, not hung.
    cli_values) echo "-max_len=1024 -dict=fuzz/cli_values.dict -timeout=60" ;;
    # A connection's requests, each answered by a fresh session of the module.
    serve) echo "-max_len=4096 -dict=fuzz/serve.dict -detect_leaks=0" ;;
    # Small PNG files: their images are held to 65,536 pixels by the target itself.
    png) echo "-max_len=4096" ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
summary=()
failed=0
for t in $targets; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  log="$build/logs/$t.log"
  parallel=()
  [[ $jobs -gt 1 ]] && parallel=("-fork=$jobs")
  echo "fuzz: $t for ${seconds}s" >&2
  status=0
  # shellcheck disable=SC2046
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "${parallel[@]}" $(options_for "$t") \
    "$build/corpus/$t" "fuzz/corpus/$t" "fuzz/crashers/$t" >"$log" 2>&1 || status=$?
  # The last status line: "#EXECS ... cov: N ft: N corp: N/..." (also in fork mode).
  last=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: [0-9]+' | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corpus=$(sed -nE 's/.*corp: ([0-9]+).*/\1/p' <<<"$last")
  verdict=clean
  if [[ $status -ne 0 ]]; then
    verdict="FAILED (exit $status): see $log and $build/artifacts/$t/"
    failed=1
  fi
  summary+=("$(printf '%-11s %12s %8s %8s %8s  %s' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "${corpus:-?}" "$verdict")")
done

printf '%-11s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
printf '%s\n' "${summary[@]}"
exit $failed
