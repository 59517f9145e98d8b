# The two commands of the README: `make demo` and `make test`.
# CI (CI=true) builds with warnings as errors.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build configure deps-build deps-test deps-bench test demo bench clean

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

deps-bench:
	@tools/install-deps.sh bench

# Not part of `test`: timings of whole runs against the floor program, then
# the in-process micro-benchmarks (see docs/BENCHMARKS.md).
bench: deps-bench configure
	@cmake --build --preset default -j $(JOBS) --target bench_programs
	@build/bench/whole_run build/heroform build/bench/floor demo/lord
	@build/bench/micro_bench --benchmark_repetitions=30 --benchmark_min_time=0.05 \
	  --benchmark_report_aggregates_only=true

demo: build
	@tools/demo.sh build/heroform demo/lord

clean:
	rm -rf build build.log
