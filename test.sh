#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
#
#   ./test.sh          first the format check (clang-format-14 with the repository's .clang-format
#                      over src, tests, fuzz and python: any file it would change fails the run); then
#                      three stages: build/ and every test; the sanitizer build build-asan/
#                      (AddressSanitizer + UndefinedBehaviorSanitizer) and every test again;
#                      the fuzz stage (build-fuzz/, each fuzz target for a bounded time)
#   ./test.sh --quick  the format check and the first stage only, for the edit-compile loop
#
# Each stage's time is printed at the end, also when a stage fails.
set -euo pipefail
cd "$(dirname "$0")"

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: ./test.sh [--quick]" >&2; exit 2 ;;
esac

source scripts/ensure-packages.sh
velbrin_ensure_packages "${velbrin_test_packages[@]}"

export QT_QPA_PLATFORM=offscreen
stages=()
current=""
started=$SECONDS
print_times() {
  local status=$?
  echo
  echo "Stage times:"
  local line
  for line in "${stages[@]}"; do echo "  $line"; done
  [[ -n "$current" ]] && echo "  $current  FAILED after $((SECONDS - stage_start))s"
  echo "  total   $((SECONDS - started))s"
  return $status
}
trap print_times EXIT

stage() {
  current="$1"
  stage_start=$SECONDS
  echo "== stage $1"
  "${@:2}"
  stages+=("$(printf '%-7s %4ds' "$1" $((SECONDS - stage_start)))")
  current=""
}

# Every C++ file of src, tests, fuzz and python as clang-format-14 would leave it.
check_format() {
  local files
  mapfile -t files < <(find src tests fuzz python -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
  clang-format-14 --dry-run -Werror "${files[@]}"
}

# build/ is shared with run.sh, which may have configured it without the tests: turning them on
# changes no compiler flag, so what run.sh built is not built again.
build_and_test() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_BUILD_TESTS=ON \
    -DVELBRIN_BUILD_PYTHON=ON >/dev/null
  cmake --build build -j2
  ctest --test-dir build --output-on-failure -j2
}

# The whole test suite again with AddressSanitizer and UndefinedBehaviorSanitizer, our assertions
# and the standard library's bounds checks on: any report ends the test that made it, and so the
# stage.
sanitize_and_test() {
  cmake -S . -B build-asan -G Ninja -DVELBRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -D_GLIBCXX_ASSERTIONS" >/dev/null
  cmake --build build-asan -j2
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j2
}

stage format check_format
stage build build_and_test
if ((quick == 0)); then
  stage asan sanitize_and_test
  stage fuzz fuzz/run-fuzz.sh
fi
