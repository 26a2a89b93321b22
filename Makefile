# The two commands of the README, and a few conveniences.
#   make demo   build, create a sample door directory in build/demo (once), run amaint there
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
#               and run every test (unit tests and the tmux end-to-end tests)
#   make test-fast  the same build, and every test but those labelled slow (the fault-injection
#               loops and the crash test): the loop to run while working

GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
JOBS ?= 2

PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60

.PHONY: all release demo test test-fast bench install deb fuzz format clean

all: release

release:
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DAMORADA_TESTS=OFF
	cmake --build build/release -j $(JOBS)

demo: release
	@if [ ! -d build/demo ]; then \
	  mkdir -p build/demo && cd build/demo && ../release/sample_door; \
	fi
	cd build/demo && ../release/amaint /AMORADA.CFG

test:
	cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DAMORADA_SANITIZE=ON -DAMORADA_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-fast:
	cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DAMORADA_SANITIZE=ON -DAMORADA_WERROR=ON
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) -LE slow

# Benchmarks on a release build: every operation on the largest files the formats allow, side by
# side with the bulk reference (bench/bulk_reference.c), the review's search, the idle menu and
# its redraw.
# Says which Debian packages are missing before it builds anything.
bench:
	@missing=""; \
	for tool in python3:python3 strace:strace tmux:tmux; do \
	  command -v $${tool%%:*} >/dev/null 2>&1 || missing="$$missing $${tool#*:}"; \
	done; \
	[ -f /usr/include/benchmark/benchmark.h ] || missing="$$missing libbenchmark-dev"; \
	if [ -n "$$missing" ]; then \
	  echo "make bench needs:$$missing (apt-get update && apt-get install -y$$missing)" >&2; \
	  exit 1; \
	fi
	cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DAMORADA_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	@[ -x build/bench/review_benchmark ] || { \
	  echo "make bench: CMake did not find Google Benchmark (libbenchmark-dev); see build/bench/CMakeCache.txt" >&2; \
	  exit 1; }
	$(CC) -O2 -Wall -Wextra -o build/bench/bulk_reference bench/bulk_reference.c -lm
	build/bench/review_benchmark
	python3 bench/report.py --bin build/bench
	python3 bench/menu_measure.py --bin build/bench

# Installs the programs and their manual pages under $(PREFIX) (DESTDIR honoured).
install: release
	cmake --install build/release --prefix "$(PREFIX)"

# The Debian package, built from debian/ the Debian way (debhelper, tests included unless
# DEB_BUILD_OPTIONS=nocheck): the .deb lands in the parent directory, ../amorada-maintenance_*.deb.
deb:
	dpkg-buildpackage -b -us -uc

# Runs every fuzz target for FUZZ_SECONDS seconds each (clang with libFuzzer).
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

format:
	clang-format -i shared/*.h shared/*.cpp maintenance/*.h maintenance/*.cpp \
	  index_conversion/*.cpp database_conversion/*.cpp integrity_check/*.h integrity_check/*.cpp \
	  tools/*.cpp tests/*.h tests/*.cpp

clean:
	rm -rf build
