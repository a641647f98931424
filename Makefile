# Front door: a thin driver over CMake + Ninja. The binary is always build/korvane.
PREFIX ?= /usr/local
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
# `make fuzz` only builds the targets; FUZZ_SECONDS=n also runs each chosen target for n seconds.
FUZZ_SECONDS ?= 0
FUZZ_TARGETS ?= command_line gitignore tsconfig session_cache incremental_cache number_format extract
ARGS ?=

DEPS_STAMP := node_modules/.korvane-lock

.PHONY: all build deps run test test-tools test-asan fuzz install bench clean format

all: build

# Installs missing Debian packages and the pinned grammar sources; reruns only when the lock changes.
$(DEPS_STAMP): package-lock.json scripts/setup-deps.sh
	scripts/setup-deps.sh
	touch $@

deps:
	scripts/setup-deps.sh

$(BUILD_DIR)/build.ninja: $(DEPS_STAMP)
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/korvane $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j2

# The real-tools suite: check on small broken projects with real tsc, eslint, pyright (pinned, npm ci into
# tests/tools/node_modules), go and cargo. Needs node/npm, and go and cargo on the PATH for their projects.
test-tools: build
	tests/tools/run.sh $(BUILD_DIR)/korvane

$(ASAN_DIR)/build.ninja: $(DEPS_STAMP)
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON

test-asan: $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2

# libFuzzer needs clang, which only fuzzing asks for: the setup script installs it on request.
$(FUZZ_DIR)/build.ninja: $(DEPS_STAMP)
	scripts/setup-deps.sh --fuzz
	CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON

fuzz: $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) --target $(addprefix korvane_fuzz_,$(FUZZ_TARGETS))
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

bench: build
	cmake --build $(BUILD_DIR) --target korvane_bench
	bench/run.sh

format:
	clang-format -i $$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'fuzz/*.cc' 'fuzz/*.h')

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
