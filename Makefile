# Thin wrappers over the CMake presets; see README.md.

# The builds that these targets start are makes of their own: they need not
# say which directory they work in.
MAKEFLAGS += --no-print-directory

PREFIX ?= /usr/local
SOURCES := gamemenu/src/main.cpp hello/src/main.cpp $(wildcard tests/*.cpp)
HEADERS := $(wildcard tests/*.hpp)
DEPS := scripts/install-build-deps

.PHONY: run test release install package lintian bench lint format clean

# Standard output is the game's alone: the set-up and the build report on
# standard error, and on a tree that is built they have nothing to report.
run: out/release/CMakeCache.txt
	@cmake --build --preset release --target gamemenu >&2
	@./out/release/gamemenu/gamemenu

out/release/CMakeCache.txt:
	@$(DEPS) build
	@cmake --preset release >&2

# The whole suite, first under AddressSanitizer and UndefinedBehaviorSanitizer,
# then against the release build.
test:
	@$(DEPS) build test
	cmake --workflow --preset dev
	cmake --workflow --preset dev-release

release:
	cmake --preset release
	cmake --build --preset release

# Honours PREFIX and DESTDIR: make install PREFIX=/usr DESTDIR=/tmp/stage
install: release
	DESTDIR="$(DESTDIR)" cmake --install out/release --prefix "$(PREFIX)" --strip

# The same sources give the same package, byte for byte: its files are dated
# SOURCE_DATE_EPOCH, which defaults to the time of the last commit, and the
# umask, which sets the modes of the archive's members, is fixed.
package: release
	cd out/release && umask 022 && \
	epoch="$${SOURCE_DATE_EPOCH:-$$(git log -1 --format=%ct 2>/dev/null)}" && \
	if [ -n "$$epoch" ]; then export SOURCE_DATE_EPOCH="$$epoch"; fi && \
	cpack
	@ls out/release/*.deb

lintian: package
	@$(DEPS) lintian
	lintian --fail-on error,warning out/release/*.deb

bench:
	bench/run

lint:
	@$(DEPS) build test lint
	@cmake --preset dev-release >/dev/null
	@scripts/lint out/dev-release $(SOURCES) $(HEADERS)

format:
	clang-format -i $(SOURCES) $(HEADERS)

clean:
	rm -rf out build
