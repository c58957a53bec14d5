#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
#
#   ./test.sh          five stages: the format check (clang-format-14 with the repository's
#                      .clang-format over src, tests, fuzz and python: any file it would change
#                      fails the run; likewise cmake-format and cmake-lint over the CMake files,
#                      flake8 over the Python files, scripts/check-includes.py: any include
#                      that runs upward against ARCHITECTURE.md's order, and
#                      scripts/check-docs.py: the documents' command lines name scripts, options
#                      and formats that exist, and their Python compiles); build/ and every test
#                      (docs.commands runs those command lines); clang-tidy over src/ (the
#                      repository's .clang-tidy: any finding fails the run); the sanitizer build
#                      build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer) and its tests;
#                      the fuzz stage (build-fuzz/, each fuzz target for a bounded time, from the
#                      seeds the build stage wrote)
#   ./test.sh --quick  the format check and the build stage without the tests labelled slow (the
#                      Debian package), for the edit-compile loop
#
# Every build here treats a compiler warning as an error (VELBRIN_WERROR). Each stage's time is
# printed at the end, also when a stage fails, and so is every test case that was skipped.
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
# Builds use every processor there is (two on the smallest machine this runs on); tests run at
# most four at once, since several of them time signals and start a worker per processor.
jobs=$(nproc)
test_jobs=$((jobs < 4 ? jobs : 4))
export VELBRIN_JOBS=$jobs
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
  if ((${#skipped[@]})); then
    echo "Skipped test cases:"
    printf '  %s\n' "${skipped[@]}"
  fi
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

# Every C++ file of src, tests, fuzz and python as clang-format-14 would leave it, every CMake file
# as cmake-format would (.cmake-format.py) with nothing for cmake-lint to say, every Python file
# with nothing for flake8 to say (.flake8), no include that runs upward against the folders' order
# in ARCHITECTURE.md, and what the documents show, as far as it can be checked before the build
# (the build stage's docs.commands runs their command lines).
check_format() {
  local files
  mapfile -t files < <(find src tests fuzz python -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
  clang-format-14 --dry-run -Werror "${files[@]}"
  mapfile -t files < <(find . -type d \( -name 'build*' -o -name .git \) -prune -o -type f \
    \( -name CMakeLists.txt -o -name '*.cmake' \) -print | sort)
  local file
  for file in "${files[@]}"; do
    cmake-format --check "$file" || { echo "cmake-format would change $file" >&2; return 1; }
  done
  cmake-lint --suppress-decorations "${files[@]}"
  mapfile -t files < <(find . -type d \( -name 'build*' -o -name .git \) -prune -o -type f \
    -name '*.py' -print | sort)
  flake8 "${files[@]}"
  python3 scripts/check-includes.py
  scripts/check-docs.py
}

# The test cases that skipped inside the test programs of a build folder's last ctest run, each
# with its reason: CTest counts a program as one test, and pytest's -rs names its own.
skipped_cases() {
  local log=$1/Testing/Temporary/LastTest.log
  [[ -f "$log" ]] || return 0
  awk '
    /^[^ ]*: Skipped$/ { reason = ""; getline reason; next }
    /^\[  SKIPPED \] [A-Za-z0-9_\/.]+ \(/ { print "  " $4 ": " reason; reason = "" }
    /^SKIPPED \[[0-9]+\] / { sub(/^SKIPPED \[[0-9]+\] /, ""); print "  " $0 }
  ' "$log"
}
skipped=()
note_skipped() {
  local line
  while IFS= read -r line; do skipped+=("$1:$line"); done < <(skipped_cases "$1")
}

# build/ is shared with run.sh, which may have configured it without the tests: turning them on
# changes no compiler flag, so what run.sh built is not built again.
build_and_test() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELBRIN_WERROR=ON \
    -DVELBRIN_BUILD_TESTS=ON -DVELBRIN_BUILD_PYTHON=ON >/dev/null
  cmake --build build -j"$jobs"
  local status=0
  if ((quick)); then
    ctest --test-dir build --output-on-failure -j"$test_jobs" -LE slow || status=$?
  else
    ctest --test-dir build --output-on-failure -j"$test_jobs" || status=$?
  fi
  note_skipped build
  return "$status"
}

# clang-tidy over every translation unit of src/, with build/'s compile commands (after the build,
# which generates the window's moc files). GCC's own warning options mean nothing to clang, nor do
# the settings of its garbage collector (--param).
check_tidy() {
  local log=build/clang-tidy.log
  if ! run-clang-tidy-14 -p build -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
      -extra-arg=-Wno-unused-command-line-argument "^$PWD/src/" >"$log" 2>&1; then
    grep -E -A3 '(error|warning): ' "$log" >&2 || tail -20 "$log" >&2
    echo "clang-tidy found the above (full output: $log)" >&2
    return 1
  fi
  echo "clang-tidy: $(grep -c '^clang-tidy-14 ' "$log") files of src/, nothing found"
}

# The whole test suite again with AddressSanitizer and UndefinedBehaviorSanitizer, our assertions
# and the standard library's bounds checks on: any report ends the test that made it, and so the
# stage. Line tables (-g1) are all a report's stack trace needs, and compile much faster than full
# debug information.
sanitize_and_test() {
  cmake -S . -B build-asan -G Ninja -DVELBRIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELBRIN_WERROR=ON -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -D_GLIBCXX_ASSERTIONS" >/dev/null
  # The build runs the fuzz seed writer, which encodes HEIC pictures through libx265.
  export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp"
  cmake --build build-asan -j"$jobs"
  local status=0
  ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir build-asan --output-on-failure -j"$test_jobs" || status=$?
  note_skipped build-asan
  return "$status"
}

stage format check_format
stage build build_and_test
if ((quick == 0)); then
  stage tidy check_tidy
  stage asan sanitize_and_test
  stage fuzz fuzz/run-fuzz.sh --seeds "$PWD/build/fuzz/seeds"
fi
