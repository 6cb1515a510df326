# make test   install what is missing, build every preset this machine runs, run all tests
# make demo   build and run the demo under Wine
# make serve  run the stand-in host on 127.0.0.1:$(NELTO_PORT)
# make bench  print the benchmark figures (not part of make test)
# make fuzz   run each libFuzzer target for FUZZ_SECONDS (default 60; not part of make test)
# make package  build/dist/Nelto-<version>.msi from the 32-bit build (tools/package)
#
# The Windows builds: "windows" (32-bit, what we ship) and "windows64" (the same sources for
# x86-64). Where the machine can run 32-bit code both are built and tested, elsewhere only
# windows64 (tools/win-builds). NELTO_FORCE_WIN64=1 takes the 64-bit path on any machine.
SHELL := /bin/bash
NELTO_PORT ?= 18960
export NELTO_PORT

.PHONY: setup native native-asan windows windows-rest windows32 windows64 primary demo-programs build test demo serve bench fuzz package clean

setup:
	@tools/setup

native: setup
	@cmake --preset native >/dev/null
	@cmake --build --preset native

native-asan: setup
	@cmake --preset native-asan >/dev/null
	@cmake --build --preset native-asan

# One Windows preset by name.
windows32: setup
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows

windows64: setup
	@cmake --preset windows64 >/dev/null
	@cmake --build --preset windows64

# Every Windows build this machine runs: the primary one whole, then the others.
windows: primary windows-rest

# The Windows builds other than the primary one. Where both run, the 64-bit one builds what its
# tests run there (tools/run-tests: the label bitness) and the programs we ship;
# NELTO_WIN64_FULL=1 all.
windows-rest: setup
	@primary=$$(tools/win-builds --primary); for p in $$(tools/win-builds); do \
	  [ $$p = $$primary ] && continue; \
	  target=(); \
	  if [ $$p = windows64 ] && [ "$${NELTO_WIN64_FULL:-}" != 1 ]; then target=(--target bitness_programs); fi; \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p "$${target[@]}" || exit 1; done

# The Windows build the demo and the stand-in host run.
primary: setup
	@p=$$(tools/win-builds --primary) && cmake --preset $$p >/dev/null && cmake --build --preset $$p

# Only the programs of the demo and of make serve, in the primary Windows build.
demo-programs: setup
	@p=$$(tools/win-builds --primary) && cmake --preset $$p >/dev/null && cmake --build --preset $$p --target demo_programs

build: native native-asan windows

# The primary Windows build first: its suite, the longest, runs while the rest compiles.
test: native primary
	@tools/run-tests --build-rest

demo: demo-programs
	@tools/demo/run

serve: demo-programs
	@tools/serve

bench: native primary
	@tools/bench

fuzz: setup
	@tools/fuzz

# The installer package of what we ship: the 32-bit programs, built on any machine (running them
# is not needed).
package: setup
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target nelto_plugin nelto_worker qanuVomd
	@tools/package

clean:
	@tools/wine-run --down 2>/dev/null || true
	@tools/wine-run --win64 --down 2>/dev/null || true
	rm -rf build
