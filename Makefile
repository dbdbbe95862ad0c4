# Thin wrappers over the CMake presets; see README.md.

PREFIX ?= /usr/local
SOURCES := gamemenu/src/main.cpp hello/src/main.cpp $(wildcard tests/*.cpp)
HEADERS := $(wildcard tests/*.hpp)

.PHONY: run test release install package bench lint format clean

run: release
	./out/release/gamemenu/gamemenu

# The whole suite, first under AddressSanitizer and UndefinedBehaviorSanitizer,
# then against the release build.
test:
	cmake --workflow --preset dev
	cmake --workflow --preset release

release:
	cmake --preset release
	cmake --build --preset release --target gamemenu hello

# Honours PREFIX and DESTDIR: make install PREFIX=/usr DESTDIR=/tmp/stage
install: release
	DESTDIR="$(DESTDIR)" cmake --install out/release --prefix "$(PREFIX)"

package:
	cmake --preset release
	cmake --build --preset release
	cd out/release && cpack
	@ls out/release/*.deb

bench:
	bench/run

lint:
	cmake --preset release
	clang-tidy -p out/release --quiet --warnings-as-errors='*' $(SOURCES)
	clang-format --dry-run --Werror $(SOURCES) $(HEADERS)

format:
	clang-format -i $(SOURCES) $(HEADERS)

clean:
	rm -rf out build
