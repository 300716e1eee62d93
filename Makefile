# The two commands of README.md (and `make package`, the Debian packages in build/):
#   make run    build everything (installing missing Debian packages) and start the window
#   make test   build everything and run every test: the normal build, the sanitizer build,
#               the ThreadSanitizer build (engine and qovex) and the fuzz targets
#   make screenshot  refresh docs/screenshot.png from a run of the window under Xvfb
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE    ?= cmake
BUILD    := build
ASAN     := build-asan
FUZZ     := build-fuzz
TSAN     := build-tsan
FUZZ_SECONDS ?= 30

.PHONY: all deps build build-asan build-fuzz build-tsan test test-main test-asan test-fuzz test-tsan run bench package screenshot clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The sanitizer build also takes the match finder's plain loops, so that the tests check those too.
build-asan: deps
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_PLAIN_LOOPS=ON
	$(CMAKE) --build $(ASAN) -j $(JOBS)

# ThreadSanitizer over the engine's threads: the engine and qovex tests, without the window.
build-tsan: deps
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON -DTARNWICK_APP=ON
	$(CMAKE) --build $(TSAN) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNWICK_FUZZ=ON -DTARNWICK_FUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build $(FUZZ) -j $(JOBS)

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

test-tsan: build-tsan
	cd $(TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)

test: test-main test-asan test-tsan test-fuzz

run: build
	@scripts/run-window.sh $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	bench/compare.sh

# The end-to-end run of the window, keeping its last screenshot: the preview of a picture that lies
# in the working directory, its name in the line edit and the summary of its compression.
screenshot: build
	tests/window_end_to_end.sh $(BUILD)/app/tarnwick $(BUILD)/cli/qovex app/Application.ico docs/screenshot.png

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(TSAN)
