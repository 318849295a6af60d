# The two commands of the README, and a few more for developers.
#   make run    install what is missing, build, start the client
#   make test   install what is missing, build with sanitizers, pass every test
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 20
GEN         := -G Ninja

.PHONY: all deps build run test goldens tsan bench fuzz clean

all: build

deps:
	@bash tools/install-deps.sh

build/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_SANITIZE=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g"

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

run: build
	./build/brelm $(URL)

test: build
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 600

# Rewrites the pixel goldens (tests/golden/pixels) from what the program draws now. Review the
# changed pictures (git diff shows which) before committing them: the tests compare exactly.
goldens: build
	cd build && BRELM_UPDATE_GOLDEN=1 ctest --output-on-failure -j $(JOBS) -R 'Golden'
	@git status --short tests/golden

# ThreadSanitizer over the tests of the code that threads touch: drawing from a second thread,
# memory and resources (TSAN_TESTS, a test filter, widens it).
TSAN_TESTS ?= Thread.*:Memory.*:ResourceTable.*:BeReader.*
build-tsan/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_TSAN=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g"

tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS) --target test_platform
	cd build-tsan && env TSAN_OPTIONS=halt_on_error=1 SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
	    ./tests/test_platform --gtest_filter='$(TSAN_TESTS)'

build-bench/build.ninja: CMakeLists.txt | deps
	cmake -S . -B build-bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DBRELM_TESTS=OFF -DBRELM_BENCH=ON

bench: deps build-bench/build.ninja
	cmake --build build-bench -j $(JOBS) --target brelm_bench
	./build-bench/brelm_bench --benchmark_out=build-bench/bench.json --benchmark_out_format=json

build-fuzz/build.ninja: CMakeLists.txt | deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(GEN) -DCMAKE_BUILD_TYPE=Debug -DBRELM_FUZZ=ON \
	      -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g"

fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/fuzzers/fuzz_*; do \
	  p=$${f##*/fuzz_}; mkdir -p build-fuzz/corpus/$$p; \
	  seeds=""; [ -d fuzz/corpus/$$p ] && seeds=fuzz/corpus/$$p; \
	  echo "== $$p ($(FUZZ_SECONDS) s)"; \
	  log=build-fuzz/fuzz_$$p.log; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	    build-fuzz/corpus/$$p $$seeds >$$log 2>&1 || { tail -n 40 $$log; echo "fuzz_$$p failed (log: $$log)"; exit 1; }; \
	  tail -n 2 $$log; \
	done

clean:
	rm -rf build build-bench build-fuzz build-tsan
