# Quorvane Box: the two commands a fresh machine needs are `make run` and
# `make test`; both install and build whatever is missing first.
SHELL := /bin/bash
DEPS_x86_64 := minizip jsoncpp curl quickjs googletest libsodium libarchive libtorrent
DEPS_i686   := minizip jsoncpp curl quickjs googletest libsodium
ARCHES      := x86_64 i686

.PHONY: all setup deps build test run bench clean format services services-start services-stop screenshots

all: build

setup:
	@bash tools/setup.sh

deps: $(ARCHES:%=deps-%)

deps-%: setup
	@bash deps/build.sh $* $(DEPS_$*)

# ccache keeps rebuilds of a fresh clone cheap on a machine that built before,
# wherever the clone lies.
export CCACHE_NOHASHDIR := 1
build-%: deps-%
	@l=; command -v ccache >/dev/null && l="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; \
	cmake -S . -B build/$* -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-$*.cmake $$l >/dev/null
	@cmake --build build/$*

build: $(ARCHES:%=build-%) services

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

run: build-x86_64 services
	@bash tools/run.sh

bench: build-x86_64
	@bash tools/bench.sh

# The README's pictures of the main window (docs/screenshots/).
screenshots: build-x86_64
	@bash tools/screenshots.sh

clean:
	rm -rf build

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

# The 32-bit release build with the archive plugin. Its library stack
# (libarchive + liblzma + bzip2, about 9 minutes cold per arch) stays out of
# DEPS_i686, so the CI path builds and smoke-tests i686 without it.
DIST_DEPS_i686 := $(DEPS_i686) libarchive
.PHONY: dist-i686
dist-i686: setup
	@bash deps/build.sh i686 $(DIST_DEPS_i686)
	@cmake -S . -B build/dist-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake >/dev/null
	@cmake --build build/dist-i686
