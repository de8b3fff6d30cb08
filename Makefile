# make run   install what is missing, build, start Larkwing
# make test  the same set-up with the test peers, then build and run every test, then
#            make sanitize and make fuzz; scripts/ci_timing runs these phases and prints the
#            wall time of each
# make sanitize  the tests of the libraries below backend built with AddressSanitizer and UBSan (GCC) in build-asan, run
# make fuzz  every libFuzzer harness (clang) built in build-fuzz, each run from fuzz/corpus/
# make bench  build the benchmarks in bench/ (outside the default build) and run each
# make format  rewrite the sources in the house format (make test checks it)
# make solo  build every source on its own (no unity build, no precompiled header) in build-solo
BUILD ?= build
JOBS ?= $(shell nproc)
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Qt 6.4 compares empty lists with memcmp(nullptr, nullptr, 0): UBSan's nonnull-attribute check
# reports that inside Qt's own headers, so it is left out.
SANITIZERS := -fsanitize=address,undefined -fno-sanitize=nonnull-attribute -fno-omit-frame-pointer
# clang 14 cannot build coroutine frames under UBSan's function check (see fuzz/CMakeLists.txt).
FUZZ_SANITIZERS := -fsanitize=address,undefined -fno-sanitize=nonnull-attribute,function -fsanitize=fuzzer-no-link
# Any finding of UBSan fails its test; LSan (part of ASan) reports leaks at exit.
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

export BUILD ASAN_BUILD FUZZ_BUILD JOBS

.PHONY: run test build configure bootstrap bootstrap-test bench clean format solo sanitize fuzz \
  sanitize-configure fuzz-configure ci-bootstrap ci-build ci-test ci-sanitize-build \
  ci-sanitize-test ci-fuzz-build ci-fuzz-test

run: bootstrap configure
	cmake --build $(BUILD) --target larkwing -j $(JOBS)
	$(BUILD)/app/larkwing

test:
	scripts/ci_timing

# The phases of make test, in the order scripts/ci_timing runs them.
ci-bootstrap: bootstrap-test configure
ci-build: configure
	cmake --build $(BUILD) -j $(JOBS)
ci-test:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
ci-sanitize-build: sanitize-configure
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target library_tests
ci-sanitize-test:
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L library
ci-fuzz-build: fuzz-configure
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_harnesses
ci-fuzz-test:
	cd $(FUZZ_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

sanitize: bootstrap-test ci-sanitize-build ci-sanitize-test

fuzz: bootstrap-test ci-fuzz-build ci-fuzz-test

sanitize-configure:
	@if [ ! -f $(ASAN_BUILD)/build.ninja ]; then cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DLARKWING_BENCH=OFF -DCMAKE_C_FLAGS="$(SANITIZERS)" -DCMAKE_CXX_FLAGS="$(SANITIZERS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"; fi

fuzz-configure:
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Fuzz -DLARKWING_FUZZ=ON -DLARKWING_BENCH=OFF -DCMAKE_C_FLAGS="$(FUZZ_SANITIZERS)" -DCMAKE_CXX_FLAGS="$(FUZZ_SANITIZERS)"; fi

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

bench: bootstrap configure
	cmake --build $(BUILD) --target benches -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

bootstrap:
	scripts/bootstrap

bootstrap-test:
	scripts/bootstrap --test

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)

format:
	scripts/check_format.sh --fix

solo: bootstrap
	@if [ ! -f build-solo/build.ninja ]; then cmake -S . -B build-solo -G Ninja -DLARKWING_UNITY=OFF -DLARKWING_PCH=OFF -DLARKWING_BENCH=OFF; fi
	cmake --build build-solo -j $(JOBS)
