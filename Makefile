# Thin wrappers over the CMake presets; see README.md.

.PHONY: run test clean

run:
	cmake --preset release
	cmake --build --preset release --target gamemenu
	./out/release/gamemenu/gamemenu

# The whole suite, first under AddressSanitizer and UndefinedBehaviorSanitizer,
# then against the release build.
test:
	cmake --workflow --preset dev
	cmake --workflow --preset release

clean:
	rm -rf out build
