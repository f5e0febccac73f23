BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Extra arguments for the build tool, e.g. BUILD_ARGS="-- -l 12" on a shared machine.
BUILD_ARGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The file the generator writes last: a configure that was interrupted leaves
# CMakeCache.txt without it, and only configuring again recovers.
BUILD_FILE := $(if $(findstring Ninja,$(GENERATOR)),build.ninja,Makefile)
# `make test-asan` builds and runs the tests labelled `sanitize`; ALL=1 runs every test.
SANITIZE_TARGET := $(if $(ALL),all,tessaly_sanitize_tests)
SANITIZE_LABEL := $(if $(ALL),,-L sanitize)
# -O1 with line tables: the sanitizers' usual level, and about a third less
# compile time than -O2 -g for the same findings.
SANITIZE_OPT := -O1 -g1 -DNDEBUG
# The sanitizer tree's tests take the normal tree's fixtures when it has made
# them: the ffmpeg tool writes the same files for both.
SHARED_FIXTURES := $(if $(wildcard $(BUILD)/fixtures),TESSALY_FIXTURE_DIR=$(CURDIR)/$(BUILD)/fixtures,)
SANITIZER_ENV := $(SHARED_FIXTURES) ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:print_suppressions=0

.PHONY: run test test-asan build deps configure bench clean

deps:
	@bash scripts/install-deps.sh

# DEBUG_INFO=-g1 keeps line tables only, for a build no debugger will read
# (CI): about a fifth less compile time than the full -g.
DEBUG_INFO ?= -g
configure: deps
	@test -f $(BUILD)/CMakeCache.txt && test -f $(BUILD)/$(BUILD_FILE) || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(DEBUG_INFO) -DNDEBUG"

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(BUILD_ARGS)

run: build
	$(BUILD)/src/tessaly $(FILE)

# The build installs the models when it can; the tests need them.
test: build
	@bash scripts/install-models.sh $(BUILD)/share/tessaly/models $(BUILD)/model-samples
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600

# Configured on every run, so the option holds even in an existing build-asan/.
test-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSALY_SANITIZE=ON \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(SANITIZE_OPT)"
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target $(SANITIZE_TARGET) $(BUILD_ARGS)
	@bash scripts/install-models.sh $(ASAN_BUILD)/share/tessaly/models $(ASAN_BUILD)/model-samples
	cd $(ASAN_BUILD) && QT_QPA_PLATFORM=offscreen $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600 $(SANITIZE_LABEL)

bench: configure
	cmake -S . -B $(BUILD) -DTESSALY_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
