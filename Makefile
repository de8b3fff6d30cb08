# make run   install what is missing, build, start Larkwing
# make test  the same set-up with the test peers, then build and run every test
# make format  rewrite the sources in the house format (make test checks it)
# make solo  build every source on its own (no unity build, no precompiled header) in build-solo
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: run test build configure bootstrap bootstrap-test bench clean format solo

run: bootstrap configure
	cmake --build $(BUILD) --target larkwing -j $(JOBS)
	$(BUILD)/app/larkwing

test: bootstrap-test configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

build: bootstrap configure
	cmake --build $(BUILD) -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done

bootstrap:
	scripts/bootstrap

bootstrap-test:
	scripts/bootstrap --test

configure:
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake -S . -B $(BUILD) -G Ninja; fi

clean:
	rm -rf $(BUILD)

format:
	scripts/check_format.sh --fix

solo: bootstrap
	@if [ ! -f build-solo/build.ninja ]; then cmake -S . -B build-solo -G Ninja -DLARKWING_UNITY=OFF -DLARKWING_PCH=OFF -DLARKWING_BENCH=OFF; fi
	cmake --build build-solo -j $(JOBS)
