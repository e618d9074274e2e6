# Palvane: make (release build/palvane), make test, make demo, make bench, make fuzz,
# make install / make uninstall (PREFIX, DESTDIR), make package (a Debian package).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build test demo bench fuzz clean format install uninstall package

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DPALVANE_TESTS=OFF >/dev/null
	cmake --build build -j $(JOBS)

test: deps
	cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DPALVANE_SANITIZE=ON >/dev/null
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

install: build
	sh tools/install.sh install build "$(PREFIX)" "$(DESTDIR)"

uninstall:
	sh tools/install.sh uninstall build "$(PREFIX)" "$(DESTDIR)"

package: build
	cd build && cpack -G DEB

demo: build
	sh tools/demo.sh build

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DPALVANE_TESTS=OFF -DPALVANE_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)
	sh bench/run.sh build-bench

# libFuzzer needs clang, whichever is installed; the targets get a build
# folder of their own.
FUZZ_CXX ?= $(shell sh tools/find-clang.sh)
fuzz: deps
	@[ -n "$(FUZZ_CXX)" ] || { echo "make fuzz: no clang++ on PATH; install clang" >&2; exit 1; }
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DPALVANE_TESTS=OFF -DPALVANE_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	sh tests/fuzz/run_fuzz.sh build-fuzz $(FUZZ_SECONDS)

format:
	find src tests tools bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-test build-bench build-fuzz
