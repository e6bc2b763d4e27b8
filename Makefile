# make          build everything: the plug-in (build/sandbox.so), the host
#               (build/kelp), the tests and the benchmarks
# make run      build the plug-in and the host only, then start kelp
# make test     the whole test suite, also under ASan/UBSan
# make install  install kelp, the plug-in, the public headers and the manual
#               pages under PREFIX (default /usr/local), below DESTDIR if set
# make uninstall  remove what the last make install put (same DESTDIR)
# make bench    the benchmarks (the build's output is shown only if it fails)
# make build-types  build everything in every build type, in build-types/

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

.PHONY: all deps build build-types run test test-normal test-asan install uninstall docs bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS)

# Quiet: the build's output is shown only when it fails.
run: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target kelp sandbox_plugin >$(BUILD)/run-build.log 2>&1 || \
	    { cat $(BUILD)/run-build.log; exit 1; }
	@$(BUILD)/kelp

CONFIGURE_ASAN = cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSANDBOX_SANITIZE=ON >/dev/null

# The builds are quiet (their output is shown only when they fail), the
# tests show how far they are and the output of those that fail, and the
# summaries come last: the normal build's is the last thing printed.
test-asan: deps
	@$(CONFIGURE_ASAN)
	@scripts/run-tests.sh $(JOBS) "sanitized build=$(ASAN_BUILD)"

test-normal: deps
	@$(CONFIGURE)
	@scripts/run-tests.sh $(JOBS) "normal build=$(BUILD)"

# Both builds run, the sanitized one first, whatever the first one gives.
test: deps
	@$(CONFIGURE_ASAN)
	@$(CONFIGURE)
	@scripts/run-tests.sh $(JOBS) "sanitized build=$(ASAN_BUILD)" "normal build=$(BUILD)"

install: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target kelp sandbox_plugin
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@DESTDIR="$(DESTDIR)" scripts/uninstall.sh $(BUILD)

# Every build type builds, warnings as errors (`make` builds RelWithDebInfo);
# each build's output is shown only if it fails.
BUILD_TYPES = Debug Release RelWithDebInfo MinSizeRel
build-types: deps
	@for type in $(BUILD_TYPES); do \
	    echo "building $$type in build-types/$$type"; \
	    cmake -S . -B build-types/$$type -DCMAKE_BUILD_TYPE=$$type >/dev/null && \
	    cmake --build build-types/$$type -j $(JOBS) >build-types/$$type.log 2>&1 || \
	    { cat build-types/$$type.log; exit 1; }; \
	done

# The groups' calls, written from the plug-in's table into the manuals.
docs: deps
	@$(CONFIGURE)
	@cmake --build $(BUILD) -j $(JOBS) --target call_groups_doc
	@$(BUILD)/tests/call_groups_doc README.md man/kelp-sandbox.1

# bench/run.sh builds quietly itself.
bench: deps
	@bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-types
