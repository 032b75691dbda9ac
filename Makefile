# The two set-up commands: `make run` and `make test`. Both install what is
# missing, configure and build first.

BUILD := build
CMAKE_FLAGS ?=

.PHONY: all deps build run test bench clean package

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

run: build
	@scripts/run

test: build
	@scripts/test

bench: build
	@scripts/bench

# The signed self-updating release (scripts/release says its variables), built
# in build-release.
.PHONY: release
release: deps
	@CMAKE_FLAGS='$(CMAKE_FLAGS)' scripts/release

# The Debian packages zuvo and libhalvo-dev, in build-package/.
package: deps
	@scripts/package

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release build-package build-update
