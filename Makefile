# The two commands a newcomer needs: `make demo` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let ccache share results between checkouts in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps demo-deps configure build test unit e2e asan bench fuzz demo lint format-check clean

deps:
	bash scripts/setup-deps.sh test $(BUILD_DIR)/tools

# Only what the tool and the demo need: no Wine, no test libraries.
demo-deps:
	bash scripts/setup-deps.sh demo

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DQH_BUILD_TESTS=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# In CI (which sets CI) a compiler warning fails the run.
ifneq ($(CI),)
test: CMAKE_FLAGS += -DQH_WERROR=ON
endif
test: build asan-build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS) -L unit

asan-build: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQH_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_DIR) -j $(JOBS)

bench: deps
	bash bench/setup.sh
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQH_BUILD_BENCH=ON -DQH_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash bench/run.sh $(BENCH_DIR)

# The formatting of .clang-format over every C++ source, and the naming
# rules of .clang-tidy over every source of src/.
lint: build format-check
	run-clang-tidy -p $(BUILD_DIR) -quiet -j $(JOBS) "$(CURDIR)/src/"

format-check:
	git ls-files src tests fuzz bench | grep -E '\.(cpp|h|c)$$' | xargs clang-format --dry-run --Werror

# libFuzzer targets (clang, ASan and UBSan), each run for FUZZ_SECONDS; not
# part of `make test`, which replays the kept inputs of every target.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DQH_FUZZ=ON -DQH_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

# A build folder made here leaves the tests out; one made by `make test`
# keeps them. Either way only the tool itself is built.
demo: demo-deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DQH_BUILD_TESTS=OFF) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quillhaven
	bash scripts/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(BENCH_DIR) $(FUZZ_DIR)
