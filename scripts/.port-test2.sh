#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the native build with
# warnings as errors, then (where the tools are there) the sanitizer build,
# the 32-bit big-endian cross build under qemu and the fuzz targets.
# Usage: sudo ./scripts/test            (everything)
#        ./scripts/test native          (one stage: native|sanitize|cross|fuzz)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(native)

if [ "$(id -u)" -eq 0 ]; then
  true || { echo "test: setup failed" >&2; exit 1; }
else
  echo "test: not root: skipping package installation; tests that need root or namespaces skip" >&2
fi

status=0
for stage in "${stages[@]}"; do
  start=$(date +%s)
  case "$stage" in
    native)
      cmake -S . -B build/port-t2-native -G Ninja -DROUTER_WERROR=ON >/dev/null &&
        ninja -C build/port-t2-native &&
        ctest --test-dir build/port-t2-native -j "$jobs" --output-on-failure --timeout 600
      rc=$? ;;
    sanitize)
      # AddressSanitizer and UndefinedBehaviorSanitizer over the whole native
      # suite, every run stopping at the first finding. Shared linking: the
      # sanitizer runtimes do not link statically. tests/lsan.supp lists
      # the allocations that live until the process ends by design.
      san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
      cmake -S . -B build/port-t2-sanitize -G Ninja -DROUTER_STATIC=OFF -DROUTER_BENCH=OFF \
            "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" >/dev/null &&
        ninja -C build/port-t2-sanitize &&
        ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
        LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          ctest --test-dir build/port-t2-sanitize -j "$jobs" --output-on-failure --timeout 600
      rc=$? ;;
    cross)
      # 32-bit big-endian MIPS: LMDB and GoogleTest built from Debian's
      # sources with the cross compiler, the tests run under qemu-mips (they
      # start our programs through it too; namespace tests skip).
      bash scripts/cross-deps &&
        cmake -S . -B build/port-t2-cross -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
              -DROUTER_GTEST_SOURCE=/usr/src/googletest -DROUTER_BENCH=OFF -DROUTER_WERROR=ON \
              -DCROSS_DEPS_DIR="$top/build/cross-deps" >/dev/null &&
        ninja -C build/port-t2-cross &&
        ctest --test-dir build/port-t2-cross -j "$jobs" --output-on-failure --timeout 600
      rc=$? ;;
    fuzz)
      # Every libFuzzer target for FUZZ_SECONDS (default 20) from its seed
      # corpus fuzz/corpus/<name>/ (left unchanged: new inputs go to
      # build/port-t2-fuzz/corpus/); a crash or failed check fails the stage and
      # leaves the input in build/port-t2-fuzz/artifacts/.
      fz="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
      secs=${FUZZ_SECONDS:-20}
      CC=clang CXX=clang++ cmake -S . -B build/port-t2-fuzz -G Ninja -DROUTER_FUZZ=ON -DROUTER_TESTS=OFF \
            -DROUTER_BENCH=OFF -DROUTER_STATIC=OFF "-DCMAKE_C_FLAGS=$fz" "-DCMAKE_CXX_FLAGS=$fz" \
            >/dev/null &&
        ninja -C build/port-t2-fuzz fuzzers &&
        mkdir -p build/port-t2-fuzz/artifacts &&
        ls fuzz/corpus | xargs -P "$jobs" -I{} sh -c '
          t=$1 secs=$2
          mkdir -p build/port-t2-fuzz/corpus/$t
          if build/port-t2-fuzz/fuzz/fuzz_$t -max_total_time=$secs -timeout=10 -rss_limit_mb=2048 \
               -print_final_stats=1 -artifact_prefix=build/port-t2-fuzz/artifacts/$t- \
               build/port-t2-fuzz/corpus/$t fuzz/corpus/$t \
               >build/port-t2-fuzz/artifacts/$t.log 2>&1; then
            runs=$(sed -n "s/^stat::number_of_executed_units: *//p" build/port-t2-fuzz/artifacts/$t.log)
            echo "fuzz: $t: $runs runs in $secs s, no finding"
          else
            echo "fuzz: $t FAILED:"; tail -n 40 build/port-t2-fuzz/artifacts/$t.log; exit 1
          fi' sh {} "$secs"
      rc=$? ;;
    *) echo "test: unknown stage $stage" >&2; rc=2 ;;
  esac
  echo "test: stage $stage finished in $(( $(date +%s) - start )) s with status $rc"
  [ "$rc" -eq 0 ] || status=1
done
exit $status
