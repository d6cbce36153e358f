# Quorvane Box: the two commands a fresh machine needs are `make run` and
# `make test`; both install and build whatever is missing first.
SHELL := /bin/bash
DEPS_x86_64 := minizip libdeflate jsoncpp curl quickjs googletest libsodium libarchive liblzma libtorrent libwebp gumbo nanosvg brotli woff2 expat
DEPS_i686   := minizip libdeflate jsoncpp curl quickjs googletest libsodium libarchive liblzma libtorrent libwebp gumbo nanosvg brotli woff2 expat
ARCHES      := x86_64 i686

.PHONY: all setup deps build test run bench clean format services services-start services-stop dist screenshots fuzz fuzz-long

all: build

setup:
	@bash tools/setup.sh

deps: $(ARCHES:%=deps-%)

deps-%: setup
	@bash deps/build.sh $* $(DEPS_$*)

# ccache keeps rebuilds of a fresh clone cheap on a machine that built before,
# wherever the clone lies: paths inside the clone are hashed relative to it.
export CCACHE_NOHASHDIR := 1
export CCACHE_BASEDIR := $(CURDIR)
build-%: deps-%
	@l=; command -v ccache >/dev/null && l="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; \
	cmake -S . -B build/$* -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-$*.cmake $$l >/dev/null
	@cmake --build build/$*

# The arches build side by side: much of a cold build is single-threaded
# (the libraries' configure steps, links), so two at once keep both cores
# busy.
build: setup
	@$(MAKE) --no-print-directory -j2 $(ARCHES:%=build-%) services

# The local services: the demo catalogue is published into build/services
# (three small games built here; quick when nothing changed). The update
# signing key lives outside the tree.
QV_SERVICES_STATE ?= $(CURDIR)/build/services
QV_UPDATE_KEY ?= $(HOME)/.cache/quorvane/services/update.key
services: setup
	@services/qvs demo --state $(QV_SERVICES_STATE) --key $(QV_UPDATE_KEY)

services-start: services
	@services/qvs start --state $(QV_SERVICES_STATE)

services-stop:
	@services/qvs stop --state $(QV_SERVICES_STATE)

test: build
	@bash tools/test.sh

# make run ARCH=i686: the x86 box (natively where the kernel runs 32-bit code).
RUN_ARCH = $(or $(ARCH),x86_64)
run: build-$(RUN_ARCH) services
	@bash tools/run.sh $(RUN_ARCH)

# make bench: the figures of both arches, one section each; ARCH=x86_64 or
# ARCH=i686 for one.
BENCH_ARCHES = $(or $(ARCH),$(ARCHES))
bench: $(BENCH_ARCHES:%=build-%)
	@bash tools/bench.sh $(BENCH_ARCHES)

# The README's pictures of the main window (docs/screenshots/).
screenshots: build-x86_64
	@bash tools/screenshots.sh

# The native sanitizer build of the parsers with their libFuzzer harnesses
# (tests/fuzz, tools/fuzz.sh): the reproducers, then each harness over its
# corpus and 30 s more. fuzz-long fuzzes each for an hour (FUZZ_SECONDS).
fuzz: setup
	@bash tools/fuzz.sh ci

FUZZ_SECONDS ?= 3600
fuzz-long: setup
	@bash tools/fuzz.sh build && bash tools/fuzz.sh long $(FUZZ_SECONDS)

clean:
	rm -rf build dist

format:
	@bash tools/check_format.sh --fix

# The installers of both arches (each build makes its own with NSIS), collected
# in dist/ with their sizes; each must hold the archive plugin's 7z.dll.
dist: build-x86_64 build-i686
	@mkdir -p dist
	@for f in build/x86_64/quorvanebox-setup-x64.exe build/i686/quorvanebox-setup-x86.exe; do \
	  7zz l "$$f" | grep -q 'plugins/7z.dll' || { echo "dist: $$f holds no plugins/7z.dll" >&2; exit 1; }; \
	  cp "$$f" dist/ && echo "dist/$${f##*/}: $$(stat -c %s "$$f") bytes"; \
	done
