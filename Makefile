# make run   install what is missing, build, start Larkwing
# make test  the same set-up with the test peers, then build and run every test in the plain tree,
#            then build the checked tree and run every library's tests and every fuzz harness in
#            it; scripts/ci_timing runs these phases and prints the wall time of each
# make journeys  the journeys alone: the real program under Xvfb with openbox, driven through the
#            accessibility tree against real peers; verdicts and logs in <build>/journeys/
# make check  the checked tree build-check (clang): every library and its tests built once with
#            AddressSanitizer and UBSan, unoptimised, each library source compiled on its own (the
#            test sources in unity batches), the libraries the harnesses feed with libFuzzer's
#            coverage; the tests of every folder and the fuzz harnesses linked from the same
#            objects; every folder's tests (app's offscreen) and the harnesses run (make sanitize
#            runs only the tests, make fuzz only the harnesses)
# make bench  build the benchmarks in bench/ (outside the default build) and run each
# make format  rewrite the sources in the house format (make test checks it)
# make solo  build every source on its own (no unity build, no precompiled header) in build-solo
BUILD ?= build
JOBS ?= $(shell nproc)
CHECK_BUILD ?= build-check
# Qt 6.4 compares empty lists with memcmp(nullptr, nullptr, 0): UBSan's nonnull-attribute check
# reports that inside Qt's own headers, so it is left out. clang 14 cannot build coroutine frames
# under UBSan's function check (see fuzz/CMakeLists.txt), which GCC does not have either.
# libFuzzer's coverage is added by the build itself, to the libraries the fuzz harnesses feed.
SANITIZERS := -fsanitize=address,undefined -fno-sanitize=nonnull-attribute,function -fno-sanitize-recover=undefined -fno-omit-frame-pointer
CHECK_FLAGS := $(SANITIZERS)
# Any finding of UBSan fails its test; LSan (part of ASan) reports leaks at exit.
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

export BUILD CHECK_BUILD JOBS

.PHONY: run test build configure bootstrap bootstrap-test bench clean format solo check sanitize \
  fuzz check-configure ci-bootstrap ci-build ci-test ci-journeys ci-check-build ci-check-test \
  journeys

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
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE journeys
# One journey at a time, after the other tests: each drives a real window and its timing.
ci-journeys:
	cd $(BUILD) && ctest --output-on-failure -L journeys; rc=$$?; \
	  $(CURDIR)/journeys/summary journeys; exit $$rc
ci-check-build: check-configure
	cmake --build $(CHECK_BUILD) -j $(JOBS) --target checked_tests fuzz_harnesses
ci-check-test:
	cd $(CHECK_BUILD) && ctest --output-on-failure -j $(JOBS) -L 'checked|fuzz'

journeys: bootstrap-test configure
	cmake --build $(BUILD) --target larkwing -j $(JOBS)
	$(MAKE) --no-print-directory ci-journeys

check: bootstrap-test ci-check-build ci-check-test

sanitize: bootstrap-test ci-check-build
	cd $(CHECK_BUILD) && ctest --output-on-failure -j $(JOBS) -L checked

fuzz: bootstrap-test ci-check-build
	cd $(CHECK_BUILD) && ctest --output-on-failure -j $(JOBS) -L fuzz

check-configure:
	@if [ ! -f $(CHECK_BUILD)/build.ninja ]; then CC=clang CXX=clang++ cmake -S . -B $(CHECK_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Check -DLARKWING_UNITY=OFF -DLARKWING_TEST_UNITY=ON -DLARKWING_FUZZ=ON -DLARKWING_BENCH=OFF -DCMAKE_C_FLAGS="$(CHECK_FLAGS)" -DCMAKE_CXX_FLAGS="$(CHECK_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"; fi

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
	rm -rf $(BUILD) $(CHECK_BUILD)

format:
	scripts/check_format.sh --fix

solo: bootstrap
	@if [ ! -f build-solo/build.ninja ]; then cmake -S . -B build-solo -G Ninja -DLARKWING_UNITY=OFF -DLARKWING_TEST_UNITY=OFF -DLARKWING_PCH=OFF -DLARKWING_BENCH=OFF; fi
	cmake --build build-solo -j $(JOBS)
