# make run   install what is missing, build, start the program
# make test  install what is missing, build, run every test (also under ASan+UBSan)
# make package  build, then make the .deb (build/parvane_VERSION_amd64.deb)
# make fuzz  every fuzz target for FUZZ_MINUTES (10) on FUZZ_WORKERS processes (all
#            cores); the corpus they grow stays in the build tree for the next run

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && echo 8 || echo $$n)
FUZZ_MINUTES ?= 10
FUZZ_WORKERS ?= $(shell nproc)
ifeq ($(CI),true)
  WERROR := -DPARVANE_WERROR=ON
endif

.PHONY: all setup build build-asan test test-asan fuzz run package clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPARVANE_SANITIZE=ON -DPARVANE_BENCH=OFF $(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)

# The sanitizer run first, the plain run last, so the runner's summary closes the output.
test: build build-asan
	@status=0; \
	echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer =="; \
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j$(CTEST_JOBS) --output-on-failure -LE no-sanitizer || status=1; \
	if [ -x $(BUILD)/tests/fuzz/run-fuzzers ]; then \
	  echo "== fuzz targets =="; $(BUILD)/tests/fuzz/run-fuzzers || status=1; fi; \
	echo "== tests =="; \
	ctest --test-dir $(BUILD) -j$(CTEST_JOBS) --output-on-failure || status=1; \
	exit $$status

fuzz: build
	@PARVANE_FUZZ_SECONDS=$$(( $(FUZZ_MINUTES) * 60 )) PARVANE_FUZZ_WORKERS=$(FUZZ_WORKERS) PARVANE_FUZZ_KEEP=1 \
	  $(BUILD)/tests/fuzz/run-fuzzers

package: build
	@cd $(BUILD) && cpack -G DEB

run: build
	@scripts/run $(BUILD)/parvane

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
