# The two commands of the README, and a few more for developers.
#   make run    install what is missing, build, start the demo world and the client on it
#   make test   install what is missing, build with sanitizers, pass every test
JOBS        ?= $(shell nproc)
# More cmake options for the build folders, such as -DBRELM_WERROR=ON (CI); given, they are applied
# to a folder configured before too.
CMAKE_EXTRA ?=
FUZZ_SECONDS ?= 20
GEN         := -G Ninja

.PHONY: all deps build run run-build test goldens tsan bench fuzz clean

all: build

deps:
	@bash tools/install-deps.sh

build/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_SANITIZE=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g" $(CMAKE_EXTRA)

build: deps build/build.ninja
	$(if $(CMAKE_EXTRA),cmake -S . -B build $(CMAKE_EXTRA))
	cmake --build build -j $(JOBS)

# The demo: an optimised client (no sanitizers) in its own folder, the demo world on PORT and the
# client connected to it; ARGS go to the client (such as --headless --script FILE).
PORT ?= 12005
ARGS ?=
# WORLD_ARGS go to the demo world (--verbose: it reports what its users do); its web server answers
# the client's Help pages on WEB_PORT.
WORLD_ARGS ?=
WEB_PORT ?= 12080
export WORLD_ARGS WEB_PORT

build-run/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build-run $(GEN) -DCMAKE_BUILD_TYPE=Release -DBRELM_TESTS=OFF $(CMAKE_EXTRA)

# The optimised configuration alone: the client, the demo world and what draws its files.
run-build: deps build-run/build.ninja
	$(if $(CMAKE_EXTRA),cmake -S . -B build-run $(CMAKE_EXTRA))
	cmake --build build-run -j $(JOBS)

run: run-build
	@bash tools/run-demo.sh build-run $(PORT) $(ARGS)

test: build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

# Rewrites the pixel goldens (tests/golden/pixels) from what the program draws now. Review the
# changed pictures (git diff shows which) before committing them: the tests compare exactly.
goldens: build
	cd build && BRELM_UPDATE_GOLDEN=1 ctest --output-on-failure -j $(JOBS) -R 'Golden'
	@git status --short tests/golden

# ThreadSanitizer, in a folder of its own, over the tests of the code that threads touch: every
# test of the folders whose code runs threads (download transfers, transport, framework threads,
# the application that drives them) and the platform's tests of drawing, memory and resources
# from other threads.
TSAN_LABELS ?= net|shell|app
TSAN_PLATFORM_TESTS ?= Thread|Memory|Resource|Speech
build-tsan/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_TSAN=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g"

tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target test_platform test_net test_shell test_app brelm
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^($(TSAN_LABELS))$$'
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -L '^platform$$' -R '$(TSAN_PLATFORM_TESTS)'

build-bench/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DBRELM_TESTS=OFF -DBRELM_BENCH=ON

bench: deps build-bench/build.ninja
	cmake --build build-bench -j $(JOBS) --target brelm_bench
	./build-bench/brelm_bench --benchmark_out=build-bench/bench.json --benchmark_out_format=json

build-fuzz/build.ninja: CMakeLists.txt | deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_FUZZ=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g"

# Each target runs FUZZ_SECONDS over its seeds (fuzz/corpus/<parser>) and what earlier runs found;
# any sanitizer report, crash, leak, time-out or out-of-memory fails the run, even one a target
# survived. Crashing inputs are kept in build-fuzz/artifacts. The memory limit (also the largest
# single allocation) sits well above what the largest picture the decoders accept needs (256 MB of
# GIF frames) and below what a few bytes declaring a huge chunk or count could ask for.
FUZZ_ENV := ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp
FUZZ_REPORTS := runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|ERROR: UndefinedBehaviorSanitizer|ERROR: libFuzzer|SUMMARY: [A-Za-z]*Sanitizer

fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@set -e; mkdir -p build-fuzz/artifacts; for f in build-fuzz/fuzzers/fuzz_*; do \
	  p=$${f##*/fuzz_}; mkdir -p build-fuzz/corpus/$$p; \
	  seeds=""; [ -d fuzz/corpus/$$p ] && seeds=fuzz/corpus/$$p; \
	  echo "== $$p ($(FUZZ_SECONDS) s)"; \
	  log=build-fuzz/fuzz_$$p.log; \
	  status=0; $(FUZZ_ENV) $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=1024 -print_final_stats=0 \
	    -artifact_prefix=build-fuzz/artifacts/$$p- build-fuzz/corpus/$$p $$seeds >$$log 2>&1 || status=$$?; \
	  if [ $$status -ne 0 ] || grep -Eq '$(FUZZ_REPORTS)' $$log; then \
	    grep -E -m 5 -A 12 '$(FUZZ_REPORTS)' $$log || tail -n 40 $$log; \
	    echo "fuzz_$$p failed (exit $$status; log: $$log)"; exit 1; \
	  fi; \
	  tail -n 2 $$log; \
	done

clean:
	rm -rf build build-bench build-fuzz build-tsan build-run
