# The two commands of README.md (and `make package`, the Debian package in build/):
#   make run    build everything (installing missing Debian packages) and start the window
#   make test   build everything and run every test: the normal build, the sanitizer build and
#               the fuzz targets
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE    ?= cmake
BUILD    := build
ASAN     := build-asan
FUZZ     := build-fuzz
FUZZ_SECONDS ?= 30

.PHONY: all deps build build-asan build-fuzz test test-main test-asan test-fuzz run bench package clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	$(CMAKE) --build $(BUILD) -j $(JOBS)

build-asan: deps
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON
	$(CMAKE) --build $(ASAN) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNWICK_FUZZ=ON -DTARNWICK_FUZZ_SECONDS=$(FUZZ_SECONDS)
	$(CMAKE) --build $(FUZZ) -j $(JOBS)

test-main: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

test-fuzz: build-fuzz
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)

test: test-main test-asan test-fuzz

run: build
	@scripts/run-window.sh $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

bench: build
	bench/compare.sh

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
