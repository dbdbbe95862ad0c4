# Thin wrappers over the CMake presets; see INSTALL.md and HACKING.md, and
# `make help`.
# Plain `make` builds the release programs.

# The builds that these targets start are makes of their own: they need not
# say which directory they work in.
MAKEFLAGS += --no-print-directory

PREFIX ?= /usr/local
# Where make install puts gamemenu, relative to PREFIX: bin puts it beside hello.
GAMES_DIR ?= games
# The install script takes them from the environment, where a path keeps
# every character as it is; DESTDIR is there when it is given.
export PREFIX GAMES_DIR
SOURCES := gamemenu/src/main.cpp hello/src/main.cpp $(wildcard tests/*.cpp)
HEADERS := $(wildcard tests/*.hpp)
DEPS := scripts/install-build-deps

# A nested build shares make's job slots when make was given -j (the + on
# its line hands it make's job server), and otherwise uses every core.
# Whether -j was given shows only in the recipe's MAKEFLAGS.
PARALLEL = $$(case " $$MAKEFLAGS " in *" -j"*) ;; *) echo "--parallel $$(nproc)" ;; esac)

.DEFAULT_GOAL := release
.PHONY: help release run dev dev-release dev-release-clang test test-clang install uninstall package lintian bench lint format clean writable-out

help:
	@printf '%s\n' \
		'The targets that build need g++, CMake 3.25 and make; what one needs besides is in brackets.' \
		'make, make release      build the release programs, in out/release' \
		'make run                build them, then play gamemenu' \
		'make test               the test suite under the sanitizers, then on the release build [GoogleTest, groff]' \
		'make test-clang         the test suite built by clang++ [GoogleTest, groff, clang]' \
		'make dev, dev-release   build the tree of a developer preset, in out/PRESET [GoogleTest, groff]' \
		'make dev-release-clang  the same, for the tree built by clang++ [GoogleTest, groff, clang]' \
		'make install            install into PREFIX (/usr/local) with GNU Stow; GAMES_DIR=bin puts gamemenu beside hello [stow]' \
		'make uninstall          remove what make install put in place under PREFIX (and DESTDIR) [stow]' \
		'make package            the two Debian packages, in out/release [dpkg-dev and file, for dynamic programs]' \
		'make lintian            the packages, checked by lintian [lintian]' \
		'make bench              speed and memory against their goals [valgrind, strace, time]' \
		'make lint               clang-tidy and clang-format in check mode [GoogleTest, groff, clang-tidy, clang-format]' \
		'make format             reformat the sources in place [clang-format]' \
		'make clean              remove the build trees: out/ and build/' \
		'make help               this list' \
		'A target that needs packages first installs those that are missing, as root or through sudo;' \
		'make INSTALL_DEPS=no TARGET installs none.'

# Each build tree is configured when it is new or the presets have changed
# since (its stamp is older). Every target that uses a tree goes through the
# one rule that builds it, so that targets run together under -j never work
# on one tree at once. The tree's packages are asked for together with those
# of the target it is built for (ALSO, which prerequisites inherit), so that
# a target installs all it needs in one round.
out/release/preset.stamp: NEEDS := build
out/dev/preset.stamp out/dev-release/preset.stamp: NEEDS := build test
out/dev-release-clang/preset.stamp: NEEDS := build test clang
# CMake's report is kept in the tree's configure.log, and shown where it
# fails.
out/%/preset.stamp: CMakePresets.json | writable-out
	@$(DEPS) $(NEEDS) $(ALSO)
	@echo "Configuring out/$* (cmake --preset $*)" >&2
	@mkdir -p out/$* && cmake --preset $* >out/$*/configure.log 2>&1 || { cat out/$*/configure.log >&2; exit 1; }
	@touch $@

# Every target that configures or builds comes here first. After sudo make
# install, the tree that it built is root's, and a build as anyone else fails
# in it.
writable-out:
	@[ -z "$$(find out -maxdepth 2 ! -writable -print -quit 2>/dev/null)" ] || { \
		echo "make: out/ holds files that you may not change, as after sudo make install:" \
			"run sudo make clean, then this command again" >&2; \
		exit 1; }

# Standard output is the game's alone: the set-up and the build report on
# standard error, and on a tree that is built they have nothing to report.
release dev dev-release dev-release-clang: %: out/%/preset.stamp
	@+scripts/build $@ $(PARALLEL)

run: release
	@./out/release/gamemenu/gamemenu

# The whole suite, first under AddressSanitizer and UndefinedBehaviorSanitizer,
# then against the release build; each run ends with the tests it skipped,
# and why.
test: dev dev-release
	@scripts/test-tree dev
	@scripts/test-tree dev-release

# The suite against the release build made by clang++.
test-clang: dev-release-clang
	@scripts/test-tree dev-release-clang

# The release programs that make run plays, as a GNU Stow package in
# PREFIX/stow/quorvell, linked into PREFIX (below DESTDIR, if given). What
# PREFIX and GAMES_DIR say by themselves is refused before anything is
# built; the build is the user's, and only placing or removing the files
# goes through sudo, where the user may not write.
install:
	@scripts/stow-install check
	@+$(MAKE) release
	@scripts/stow-install install

uninstall:
	@scripts/stow-install uninstall

# The same sources give the same packages, byte for byte: their files are
# dated SOURCE_DATE_EPOCH, which defaults to the date of the commit they
# come from, and the umask, which sets the modes of the archives' members,
# is fixed. CPack's report of each step is kept in cpack.log, and shown
# when it fails.
package: release
	@$(DEPS) $$(cat out/release/package-needs)
	@echo "Packaging out/release with CPack (its report: out/release/cpack.log)" >&2
	@epoch=$$(scripts/source-date-epoch) && cd out/release && rm -f *.deb && umask 022 && \
	{ SOURCE_DATE_EPOCH=$$epoch cpack >cpack.log 2>&1 || { cat cpack.log >&2; exit 1; }; }
	@ls out/release/*.deb

lintian: ALSO := lintian
lintian: package
	@$(DEPS) lintian
	lintian --fail-on error,warning out/release/*.deb

bench: ALSO := bench
bench: release
	@$(DEPS) bench
	@+bench/run $(PARALLEL)

lint: ALSO := lint
lint: out/dev-release/preset.stamp
	@$(DEPS) lint
	@scripts/lint out/dev-release $(SOURCES) $(HEADERS)

format:
	@$(DEPS) format
	clang-format -i $(SOURCES) $(HEADERS)

# After sudo make install, the tree that it built is root's.
clean:
	@rm -rf out build 2>/dev/null || { \
		echo "make clean: out/ holds files that you may not remove, as after sudo make install: run sudo make clean" >&2; \
		exit 1; }
