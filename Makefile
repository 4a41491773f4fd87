# Developers' commands. The README's two commands (bash scripts/test.sh and bash
# scripts/run.sh) need no make; every target here installs what is missing first as well.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
export BUILD JOBS CMAKE_ARGS

# The sanitizer builds leave the benchmarks out and keep line tables only (enough for every
# report's stack), which halves their build. Both optimise at -O1: unoptimised, the engine's
# tests of large archives took twice the processor time under AddressSanitizer (ten times the
# plain build's), most of CI's time (the tests' own code stays at -O0 there, see
# tests/CMakeLists.txt). Tests that move large volumes shrink under a sanitizer (PLIMSA_SANITIZED).
SANITIZED_ARGS = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLIMSA_SANITIZE=ON -DPLIMSA_BENCH=OFF
ASAN_FLAGS     = -O1 -gline-tables-only
TSAN_FLAGS     = -O1 -gline-tables-only
# Asio allocates coroutine frames with its own aligned allocator, which AddressSanitizer
# reports as a malloc/delete mismatch; every other check stays on. The runtime's watch of
# __tls_get_addr takes a thread-local block that a library loaded later (libjpeg-turbo, under
# Qt's JPEG plugin) gets from malloc for an old glibc's, when its address happens to sit 16
# bytes into a page, and reads a length from before it; the leak check at exit then dies
# scanning that made-up range. Unwatched, those blocks are plain heap blocks the leak check
# reaches through the thread's own table, and nothing goes unchecked. Freed blocks wait in a
# quarantine of 16 MB, not the runtime's 256: each test process then reuses the memory it
# freed instead of touching fresh pages until 256 MB have gone by, which cost the suite a
# fifth of its processor time (most of it the kernel's, mapping pages); a use after free is
# still caught until 16 MB of other blocks have been freed after it. Nor does the runtime hand
# free memory back to the kernel every few seconds: a test process would only fault the same
# pages in again, which cost the engine's suites a fifth of their processor time; it ends
# soon anyway, and every check is the same.
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:alloc_dealloc_mismatch=0:intercept_tls_get_addr=0:quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
  ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-16 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The concurrent areas of the core run under ThreadSanitizer. Any report fails its test at
# once; tests/tsan.supp lists the only reports left out, each with its reason.
TSAN_AREAS ?= core-base core-base-concurrency core-base-text core-net core-net-activity core-net-credentials core-net-door core-net-nntp core-net-pool core-db
# The parts of the core those areas link (folders, or single files without .cpp): the tree
# compiles only these, about half the core. Other areas may need more (empty: all of it).
TSAN_CORE_PARTS ?= base net db headers ingest archive lists platform
TSAN_ENV = TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1$(if $(wildcard tests/tsan.supp),:suppressions=$(CURDIR)/tests/tsan.supp)"

.PHONY: deps configure build test build-sanitize test-sanitize build-tsan tsan-areas test-tsan build-fuzz fuzz bench run clean

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The README's test command: the plain build and every test.
test:
	@bash scripts/test.sh

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and every fuzz
# target's seeds replayed once (CTest tests fuzz.<Name>). A replay needs no coverage, so
# this tree is built without it; `make fuzz` has a tree of its own that has it.
# ASAN_AREAS, when set, names the areas (CTest labels) to build and run instead of all.
ASAN_AREAS ?=
area_targets = $(foreach area,$(1),$(if $(filter fuzz,$(area)),plimsa-fuzz-all,$(if $(filter testsupport,$(area)),plimsa-testserver,plimsa-tests-$(area))))
area_labels = -L '^($(subst $(eval) ,|,$(strip $(1))))$$'

build-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) $(SANITIZED_ARGS) -DPLIMSA_FUZZ=ON -DPLIMSA_FUZZ_COVERAGE=OFF \
	  "-DCMAKE_CXX_FLAGS_DEBUG=$(ASAN_FLAGS)" "-DCMAKE_C_FLAGS_DEBUG=$(ASAN_FLAGS)" $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) $(if $(ASAN_AREAS),--target $(call area_targets,$(ASAN_AREAS)))

# Its tests start half as many again as there are cores: under the sanitizer a good part of
# each waits (on the built-in server, on child processes, on Qt's offscreen windows), which
# left cores idle at the end of CI.
test-sanitize: build-sanitize
	@cd $(ASAN_BUILD) && $(ASAN_ENV) ctest -j $$(( $(JOBS) * 3 / 2 )) --output-on-failure --timeout 900 \
	  $(if $(ASAN_AREAS),$(call area_labels,$(ASAN_AREAS)))

build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(SANITIZED_ARGS) -DPLIMSA_SANITIZER=thread "-DCMAKE_CXX_FLAGS_DEBUG=$(TSAN_FLAGS)" \
	  "-DCMAKE_C_FLAGS_DEBUG=$(TSAN_FLAGS)" "-DPLIMSA_CORE_PARTS=$(subst $(eval) ,;,$(strip $(TSAN_CORE_PARTS)))" \
	  $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(call area_targets,$(TSAN_AREAS))

tsan-areas:
	@echo $(TSAN_AREAS)

test-tsan: build-tsan
	@cd $(TSAN_BUILD) && $(TSAN_ENV) ctest -j $(JOBS) --output-on-failure --timeout 900 $(call area_labels,$(TSAN_AREAS))

# Fuzzes every target for its time: FUZZ_SECONDS_<Name>, else FUZZ_SECONDS, else the target's
# own default in tests/fuzz/<Name>.flags (the picture decoders' is 900), else 300 seconds;
# see tests/fuzz/README.md. Its tree has libFuzzer's coverage in every file and builds the
# fuzz targets alone.
build-fuzz: deps
	@cmake -S . -B $(FUZZ_BUILD) $(SANITIZED_ARGS) -DPLIMSA_FUZZ=ON -DPLIMSA_FUZZ_COVERAGE=ON \
	  "-DCMAKE_CXX_FLAGS_DEBUG=$(ASAN_FLAGS)" "-DCMAKE_C_FLAGS_DEBUG=$(ASAN_FLAGS)" $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target plimsa-fuzz-all

fuzz: build-fuzz
	@FUZZ_BUILD=$(FUZZ_BUILD) $(ASAN_ENV) bash scripts/fuzz.sh

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target plimsa-bench
	@$(BUILD)/bench/plimsa-bench

run:
	@bash scripts/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
