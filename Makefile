# The two commands of the README, and a few conveniences.
#   make demo   build, create a sample door directory in build/demo (once), run amaint there
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
#               and run every test (unit tests and the tmux end-to-end tests)

GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
JOBS ?= 2

PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60

.PHONY: all release demo test bench install deb fuzz format clean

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

# Benchmarks on a release build: every operation on the largest files the formats allow, side by
# side with the bulk reference (bench/bulk_reference.c), the review's search, the idle menu and
# its redraw.
bench:
	cmake -S . -B build/bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DAMORADA_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	$(CC) -O2 -Wall -Wextra -o build/bench/bulk_reference bench/bulk_reference.c -lm
	build/bench/review_benchmark
	python3 bench/report.py --bin build/bench
	python3 bench/menu_measure.py --bin build/bench

# Installs the programs and their manual pages under $(PREFIX) (DESTDIR honoured).
install: release
	cmake --install build/release --prefix "$(PREFIX)"

# A Debian package of the same files, in build/release.
deb: release
	cd build/release && cpack -G DEB

# Runs every fuzz target for FUZZ_SECONDS seconds each (clang with libFuzzer).
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

format:
	clang-format -i shared/*.h shared/*.cpp maintenance/*.h maintenance/*.cpp \
	  index_conversion/*.cpp database_conversion/*.cpp integrity_check/*.h integrity_check/*.cpp \
	  tools/*.cpp tests/*.h tests/*.cpp

clean:
	rm -rf build
