# Shared by the fuzz runners: the targets, their clang build and the sanitizers' settings.
# Sourced from the project root with $build set.
fuzz_targets=(hex_reader bin_loader vm_link bmcsim_vm cmd_parser x_tokenizer bmc_templates)

# Configures BUILD_DIR once and builds the named targets: -O1 with line tables, the usual fuzzing
# build (the reports keep file and line; it builds in about half the time of -O2 -g).
fuzz_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -DBEXMOND_FUZZ=ON -DBEXMOND_TESTS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
  fi
  cmake --build "$build" --target "${@/%/_fuzz}" -j "$(nproc)" >/dev/null
  mkdir -p "$build/fuzz-artifacts"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
