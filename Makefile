# Thin wrapper over CMake. `make demo` runs vorn on the bundled example,
# `make test` builds and runs every test.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Warnings are errors only when asked for (`make test WERROR=ON`; this
# project's CI script sets it), never by default and not merely because a
# CI service sets CI=true: a compiler newer than the ones vorn is tested with
# may warn about code that is fine, and that must not stop someone's build.
WERROR ?= OFF

.PHONY: all deps build demo test sanitize format bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/vorn -p examples/shop info

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR=$(WERROR) \
	  -DVORN_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

bench: build
	@scripts/install-deps --bench
	bench/run

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
