#!/usr/bin/env bash
# The Windows test leg: runs the cross-compiled test programs of BUILD_DIR under wine.
# Fails, saying why, when wine cannot run them here; never skips silently.
set -euo pipefail
build_dir=${1:-build-win32}
jobs=${2:-$(nproc)}
cd "$(dirname "$0")/../.."

fail() {
  echo "Windows test leg cannot run: $*" >&2
  exit 1
}

[[ -d "$build_dir/bin" ]] || fail "$build_dir/bin is missing (make win32 builds it)"
[[ -f "$build_dir/bin/Huesift.kqx" ]] || fail "$build_dir/bin/Huesift.kqx is missing"
command -v wine >/dev/null || fail "wine is not installed (scripts/install-deps.sh --win32)"
runner="$build_dir/wine-run.sh"
[[ -x "$runner" ]] || fail "$runner is missing (make win32 writes it)"

# A first start creates the wine prefix; do it once here rather than in parallel tests.
if ! "$runner" cmd /c exit 0 >/dev/null 2>&1; then
  fail "wine cannot start 32-bit programs (is wine32:i386 installed?)"
fi

ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
