# `make run` builds and starts the program; `make test` builds everything and runs every test.
# The other targets are explained in the README.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30

.PHONY: all build run test check-sanitize check-portable fuzz bench callgrind clean

all: build

# The Debian packages that the tests and gep-study need; `make test` installs those that are missing.
STUDY_PACKAGES = libgtest-dev libcli11-dev nlohmann-json3-dev libginac-dev libeigen3-dev libsleef-dev libtomlplusplus-dev libssl-dev gnuplot-nox graphviz \
  librsvg2-bin poppler-utils \
  libopenmpi-dev openmpi-bin python3-sympy python3-scipy \
  pybind11-dev python3-dev python3-sklearn python3-pytest python3-pandas python3-venv python3-setuptools python3-wheel python3-matplotlib

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target gep-experiment
	./$(BUILD_DIR)/gep-experiment

test:
	scripts/ensure-packages.sh $(STUDY_PACKAGES)
	$(MAKE) build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS)

# The whole test suite with the address and undefined-behaviour sanitizers; any report fails it.
check-sanitize:
	scripts/ensure-packages.sh $(STUDY_PACKAGES)
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGEP_SANITIZE=address,undefined
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j $(JOBS)

# The engine's tests again, built without the SSE2 and AVX2 kernels: the paths of other processors.
check-portable:
	scripts/ensure-packages.sh libgtest-dev
	cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DGEP_PORTABLE=ON -DGEP_BUILD_STUDY=OFF
	cmake --build build-portable -j $(JOBS) --target gep_tests gep-experiment
	ctest --test-dir build-portable --output-on-failure --no-tests=error -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS, starting from the corpus kept in fuzz/corpus; anything it finds
# is written under build-fuzz/artifacts.
FUZZERS = expression dialogue config cases merge journal vary chromosome run_state
fuzz:
	scripts/ensure-packages.sh clang libclang-rt-14-dev $(STUDY_PACKAGES)
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DGEP_SANITIZE=address,undefined -DGEP_BUILD_FUZZERS=ON -DGEP_BUILD_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZERS))
	mkdir -p build-fuzz/artifacts
	for target in $(FUZZERS); do \
	  rm -rf build-fuzz/corpus-$$target && mkdir -p build-fuzz/corpus-$$target && \
	  ./build-fuzz/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/artifacts/$$target- build-fuzz/corpus-$$target fuzz/corpus/$$target || exit 1; \
	done

# The Google Benchmark suite: the whole experiment against its floor, and each generation step.
bench:
	scripts/ensure-packages.sh libbenchmark-dev libsleef-dev
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DGEP_BUILD_BENCHMARKS=ON -DGEP_BUILD_TESTS=OFF -DGEP_ASSERTIONS=OFF
	cmake --build build-bench -j $(JOBS) --target gep_bench
	./build-bench/bench/gep_bench

# Instructions of one whole execution of the program, with its clock fixed at SEED seconds.
SEED ?= 777
callgrind: build
	mkdir -p $(BUILD_DIR)/callgrind
	cc -shared -fPIC -O2 -o $(BUILD_DIR)/callgrind/fixed_clock.so bench/fixed_clock.c
	cd $(BUILD_DIR)/callgrind && printf '\n' | FIXED_CLOCK=$(SEED) LD_PRELOAD=$$PWD/fixed_clock.so \
	  valgrind --tool=callgrind --callgrind-out-file=callgrind.out ../gep-experiment > /dev/null

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-portable build-fuzz build-bench
