# The two commands of the README, and a few conveniences.
#   make demo   build, create a sample door directory in build/demo (once), run amaint there
#   make test   build with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
#               and run every test (unit tests and the tmux end-to-end tests)
#   make test-fast  the same build, and every test but those labelled slow (the fault-injection
#               loops, the power-failure simulation and the long end-to-end tests): the loop to
#               run while working

GENERATOR := $(if $(shell command -v ninja 2>/dev/null),-G Ninja,)
JOBS ?= 2

PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
space := $(subst ,, )

.PHONY: all release demo test test-fast test-prerequisites mutants bench install uninstall deb \
  fuzz format lint clean

all: release

release:
	cmake -S . -B build/release $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DAMORADA_TESTS=OFF
	cmake --build build/release -j $(JOBS)

demo: release
	@if [ ! -d build/demo ]; then \
	  mkdir -p build/demo && cd build/demo && ../release/sample_door; \
	fi
	@printf '%s\n' \
	  "amaint's menu needs a window of at least 80 columns and 25 rows. Many" \
	  "terminals open at 80x24, and tmux keeps a row for its status line: make" \
	  "the window larger first (xterm and many others: printf '\\033[8;25;80t';" \
	  "in tmux also: tmux set status off). At the menu, 5 (Exit) ends amaint."
	cd build/demo && ../release/amaint /AMORADA.CFG

# The tests need these; a missing one would leave tests out, so it stops the run before anything
# is built, with the Debian packages to install. CMake then uses the python3 checked here.
TEST_TOOLS := python3:python3 tmux:tmux strace:strace groff:groff-base systemd-analyze:systemd
PYTHON3 = $(shell command -v python3)

test-prerequisites:
	@missing=""; \
	for tool in $(TEST_TOOLS); do \
	  command -v $${tool%%:*} >/dev/null 2>&1 || missing="$$missing $${tool#*:}"; \
	done; \
	python3 -c 'import jsonschema' >/dev/null 2>&1 || missing="$$missing python3-jsonschema"; \
	[ -f /usr/include/gtest/gtest.h ] || missing="$$missing libgtest-dev"; \
	[ -f /usr/include/gmock/gmock.h ] || missing="$$missing libgmock-dev"; \
	if [ -n "$$missing" ]; then \
	  echo "make test needs:$$missing (apt-get update && apt-get install -y$$missing)" >&2; \
	  exit 1; \
	fi

test: test-prerequisites
	cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DAMORADA_SANITIZE=ON -DAMORADA_WERROR=ON -DPython3_EXECUTABLE=$(PYTHON3)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS)

test-fast: test-prerequisites
	cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug \
	  -DAMORADA_SANITIZE=ON -DAMORADA_WERROR=ON -DPython3_EXECUTABLE=$(PYTHON3)
	cmake --build build/test -j $(JOBS)
	cd build/test && ctest --output-on-failure -j $(JOBS) -LE slow

# The mutants of tests/mutants.py, small changes to the rules that matter most, each applied in
# turn to a copy of the tree in build/mutants (Debug, ccache) and built, with the tests that cover
# it: each must make one fail. Ends with 1 when one survived. Neither CI nor `make test` runs it.
mutants: test-prerequisites
	JOBS=$(JOBS) $(PYTHON3) tools/run_mutants.py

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

# Installs the programs, their manual pages, the README, the licence, the examples and the
# systemd units (not enabled) under $(PREFIX) (DESTDIR honoured). CMake lists what it installed
# in build/release/install_manifest.txt and the folders it made in install_folders.txt beside it
# (both without DESTDIR); `make uninstall`, given the same DESTDIR, removes exactly those files,
# then those folders when they are left empty, and no folder that was there before the install.
# Run `systemctl daemon-reload` after either when the units are in use.
install: release
	cmake --install build/release --prefix "$(PREFIX)"

MANIFEST ?= build/release/install_manifest.txt
FOLDERS ?= $(dir $(MANIFEST))install_folders.txt

uninstall:
	@[ -f "$(MANIFEST)" ] || { \
	  echo "make uninstall: $(MANIFEST) is missing: nothing was installed from this tree" \
	    "(or make clean ran since)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  file="$(DESTDIR)$$file"; \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then echo "removing $$file"; rm -f -- "$$file"; fi; \
	done < "$(MANIFEST)"
	@sed -n 's|^\(.*/amorada-maintenance\)/.*$$|\1|p' "$(MANIFEST)" | sort -u | \
	  while IFS= read -r own; do \
	    rmdir --ignore-fail-on-non-empty -- "$(DESTDIR)$$own/examples" "$(DESTDIR)$$own" \
	      2>/dev/null || true; \
	  done
	@# The folders the install made, the deepest first.
	@if [ -f "$(FOLDERS)" ]; then \
	  sort -u -r "$(FOLDERS)" | while IFS= read -r folder; do \
	    [ -n "$$folder" ] && [ -d "$(DESTDIR)$$folder" ] && \
	      rmdir --ignore-fail-on-non-empty -- "$(DESTDIR)$$folder" 2>/dev/null; \
	  done; rm -f -- "$(FOLDERS)"; \
	fi; true

# The Debian package, built from debian/ the Debian way (debhelper, tests included unless
# DEB_BUILD_OPTIONS=nocheck): the .deb lands in the parent directory, ../amorada-maintenance_*.deb.
deb:
	dpkg-buildpackage -b -us -uc

# Runs every fuzz target for FUZZ_SECONDS seconds each (clang with libFuzzer).
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

format:
	clang-format -i shared/*.h shared/*.cpp door/*.h door/*.cpp amaint/*.h amaint/*.cpp \
	  index_conversion/*.h index_conversion/*.cpp database_conversion/*.h database_conversion/*.cpp amcheck/*.h amcheck/*.cpp \
	  tools/*.cpp tests/*.h tests/*.cpp

# clang-tidy with the repository's .clang-tidy over every source of the programs and their
# library (not the tests, the fuzz targets or the benchmarks), on a build of its own that only
# records the compile commands; any finding ends it non-zero. Says which Debian package is
# missing before it configures anything.
LINT_FOLDERS := shared door amaint amcheck index_conversion database_conversion tools

lint:
	@command -v clang-tidy >/dev/null 2>&1 || { \
	  echo "make lint needs: clang-tidy (apt-get update && apt-get install -y clang-tidy)" >&2; \
	  exit 1; }
	cmake -S . -B build/lint $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DAMORADA_TESTS=OFF \
	  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	@if command -v run-clang-tidy >/dev/null 2>&1; then \
	  run-clang-tidy -quiet -p build/lint -j $(JOBS) \
	    '/($(subst $(space),|,$(LINT_FOLDERS)))/[^/]*\.cpp$$'; \
	else \
	  ls $(addsuffix /*.cpp,$(LINT_FOLDERS)) | \
	    xargs -P $(JOBS) -n 1 clang-tidy -quiet -p build/lint; \
	fi

clean:
	rm -rf build
