# The whole set-up on a fresh Debian 12 machine: `make test` and `make run`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build test test-sanitize test-tsan bench run clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer (no benchmarks).
test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DPLIMSA_SANITIZE=ON -DPLIMSA_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@# Asio allocates coroutine frames with its own aligned allocator, which ASan reports
	@# as a malloc/delete mismatch; every other check stays on.
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:alloc_dealloc_mismatch=0 \
	  ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

# The concurrent parts of the core under ThreadSanitizer. Any report fails its test at once;
# tests/tsan.supp lists the only reports left out, each with its reason.
TSAN_AREAS ?= core-base core-net core-db
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" -DPLIMSA_SANITIZE=ON -DPLIMSA_SANITIZER=thread -DPLIMSA_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(addprefix plimsa-tests-,$(TSAN_AREAS))
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp" \
	  ctest -j $(JOBS) --output-on-failure --timeout 900 -L '^($(subst $(eval) ,|,$(TSAN_AREAS)))$$'

bench: build
	@$(BUILD)/bench/plimsa-bench

run:
	@echo "Veldrian's window comes with the interface; for now 'make test' builds and checks the core."

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
