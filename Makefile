# heroform's commands: `make` builds build/heroform; `make test` runs the
# whole test suite, `make test-asan` the same under the sanitizers, `make
# fuzz` the fuzz targets and `make test-windows` the Windows build's tests
# and the end-to-end table against the Windows build under wine (and the
# Windows kit of `make windows-zip`), `make
# test-shares` the concurrency scenes on shared directories (node users,
# sshfs, SMB); `make bench` times the program;
# `make demo` runs it on the demo game; `make install`, `uninstall` and
# `package` install it or make a Debian package. Each first installs what
# it needs (the deps-* targets, by tools/install-deps.sh). CI (CI=true)
# builds with warnings as errors.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

.PHONY: all build configure deps-build deps-test deps-bench test demo bench clean test-asan fuzz
.PHONY: install uninstall package deps-windows windows windows-zip test-windows test-shares

PREFIX ?= /usr/local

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
	@cmake --build --preset fuzz -j $(JOBS) --target fuzz_import_lines fuzz_command_line fuzz_text_forms fuzz_import_rows
	@fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

deps-bench:
	@tools/install-deps.sh bench

# Not part of `test`: timings of whole runs against the floor program, then
# the in-process micro-benchmarks (see docs/BENCHMARKS.md).
bench: deps-bench configure
	@cmake --build --preset default -j $(JOBS) --target bench_programs
	@build/bench/whole_run build/heroform build/bench demo/lord
	@build/bench/micro_bench --benchmark_repetitions=30 --benchmark_min_time=0.05 \
	  --benchmark_report_aggregates_only=true

# Builds only the program, so that the demo needs no test library.
demo: deps-build configure
	@cmake --build --preset default -j $(JOBS) --target heroform
	@tools/demo.sh build/heroform demo/lord

# The program in $(PREFIX)/bin, its manual page in $(PREFIX)/share/man/man1
# (DESTDIR is honoured); only these two are built, so no test library is
# needed. build/installed.txt keeps the list of what was put
# where for `make uninstall`; cmake's own install_manifest.txt is rewritten
# by `make package`.
install: deps-build configure
	@cmake --build --preset default -j $(JOBS) --target heroform manual_page
	@DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)"
	@sed 's|^|$(DESTDIR)|' build/install_manifest.txt >build/installed.txt

uninstall:
	@[ -f build/installed.txt ] || { echo "heroform: nothing to uninstall: no build/installed.txt" >&2; exit 1; }
	@while read -r f || [ -n "$$f" ]; do \
	  rm -f "$$f" && echo "-- Removed: $$f"; \
	  case $$f in */doc/heroform/*) rmdir "$${f%/*}" 2>/dev/null || true;; esac; \
	done <build/installed.txt
	@rm -f build/installed.txt

# build/heroform_<version>_<arch>.deb, for dpkg -i.
package: deps-build configure
	@cmake --build --preset default -j $(JOBS) --target heroform manual_page
	@cd build && cpack -G DEB

deps-windows:
	@tools/install-deps.sh windows

# build-windows/heroform.exe, cross-compiled with MinGW-w64, and its tests
# (heroform_windows_tests.exe, file_holder.exe beside it).
windows: deps-windows
	@cmake --preset windows -DHEROFORM_WERROR=$(WERROR) >build-windows.log 2>&1 || { cat build-windows.log; exit 1; }
	@cmake --build --preset windows -j $(JOBS) --target heroform heroform_windows_tests file_holder

# The Windows user's kit: build-windows/heroform-<version>-windows.zip with
# heroform.exe, the manual as text, a README and examples for cmd and
# PowerShell.
windows-zip: windows
	@tools/windows-zip.sh build-windows

# The Windows build's tests, the end-to-end table against heroform.exe
# and the kit's cmd example under wine, where wine can be had, and the
# kit's contents.
KIT = build-windows/heroform-$(shell sed -n 's/^project.heroform VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)-windows.zip
test-windows: deps-test configure windows-zip
	@cmake --build --preset default -j $(JOBS) --target heroform_cases
	@if tools/install-deps.sh wine; then tools/test-windows.sh && \
	  WINEPREFIX=$(CURDIR)/build-windows/wineprefix tests/install/windows_zip_check.sh $(KIT) build-windows/heroform.exe demo/lord \
	    "$$(command -v wine64 || echo /usr/lib/wine/wine64)"; \
	else echo "heroform: wine cannot be installed here: heroform.exe was built but not tested" >&2; \
	  tests/install/windows_zip_check.sh $(KIT) build-windows/heroform.exe demo/lord; fi

# The concurrency scenes on shared game directories: node users of one
# group on this machine, then sshfs and SMB mounts of one directory from
# loopback servers in a network namespace of the test's own, heroform.exe
# under wine on the SMB mounts (see docs/SHARING.md). Skips, saying why,
# what this machine cannot run.
test-shares: deps-test configure windows
	@tools/install-deps.sh shares
	@cmake --build --preset default -j $(JOBS) --target heroform heroform_concurrency_tests share_probe
	@tools/install-deps.sh wine || echo "heroform: wine cannot be installed here: heroform.exe is not tried on the shares" >&2
	@tools/shares.sh run build/heroform build-windows/heroform.exe

clean:
	rm -rf build build.log build-windows build-windows.log build-asan build-fuzz
