# The two commands of the README: `make demo` and `make test`.
# CI (CI=true) builds with warnings as errors.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build configure deps-build deps-test test demo clean test-asan fuzz

all: build

deps-build:
	@tools/install-deps.sh build

deps-test:
	@tools/install-deps.sh test

configure:
	@cmake --preset default -DHEROFORM_WERROR=$(WERROR) >build.log 2>&1 || { cat build.log; exit 1; }

build: deps-build configure
	@cmake --build --preset default -j $(JOBS)

test: deps-test configure
	@cmake --build --preset default -j $(JOBS)
	@ctest --preset default -j $(JOBS)

# The whole test suite again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/).
test-asan: deps-test
	@tools/install-deps.sh sanitize
	@mkdir -p build-asan
	@cmake --preset asan -DHEROFORM_WERROR=$(WERROR) >build-asan/configure.log 2>&1 || { cat build-asan/configure.log; exit 1; }
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

# Each libFuzzer target for FUZZ_SECONDS from the seeds in fuzz/corpus (build-fuzz/).
FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps.sh sanitize
	@mkdir -p build-fuzz
	@cmake --preset fuzz -DHEROFORM_WERROR=$(WERROR) >build-fuzz/configure.log 2>&1 || { cat build-fuzz/configure.log; exit 1; }
	@cmake --build --preset fuzz -j $(JOBS) --target fuzz_import_lines fuzz_command_line
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

demo: build
	@tools/demo.sh build/heroform demo/lord

clean:
	rm -rf build build.log build-asan build-fuzz
