# The two commands of the README: `make run` and `make test`. Everything else is a helper.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/asan
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test build package bench fuzz soak deps clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_TESTS=OFF -DVELLUMARK_BENCH=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target vellumark

run: build
	VELLUMARK_ROOT=$(CURDIR)/resources $(RELEASE_DIR)/src/app/vellumark

# The Debian package of a release build: build/package/vellumark_<version>_<arch>.deb
package: build
	cpack --config $(RELEASE_DIR)/CPackConfig.cmake -B $(CURDIR)/build/package

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELLUMARK_SANITIZE=ON -DVELLUMARK_WERROR=ON -DVELLUMARK_BENCH=OFF >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	bash scripts/run-tests $(TEST_DIR)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_TESTS=OFF -DVELLUMARK_BENCH=ON >/dev/null
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash bench/run $(BENCH_DIR)

# The long reliability runs (crash trials, load, slow clients) on the release build; figures in
# docs/RELIABILITY.md. Fuzzing for long is `make fuzz FUZZ_SECONDS=3600`.
soak: build
	bash tests/soak/run $(RELEASE_DIR)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_TESTS=OFF -DVELLUMARK_BENCH=OFF -DVELLUMARK_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	bash tests/fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf build
