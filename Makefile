# make run: the main job.  make test: every test.  Both install what is missing first.
BUILD ?= build
WIN32_BUILD ?= build-win32
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# WERROR=ON: every build of the tree (native, sanitizer, Windows) treats warnings as errors, as
# CI builds it.
WERROR ?= OFF
# UNITY=ON: every build of the tree compiles each target's sources in batches (HUESIFT_UNITY in
# CMakeLists.txt), a clean build's speed, as CI builds it.
UNITY ?= OFF
PREFIX ?= /usr/local

.PHONY: all deps configure build program run test test-sanitize install fresh-check bench \
        bench-media bench-shots bench-png bench-viewer test-farm format clean

all: build

deps:
	@scripts/install-deps.sh

# The native build's tests of the Windows build read it from $(WIN32_BUILD).
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DHUESIFT_WIN32_BIN_DIR=$(abspath $(WIN32_BUILD))/bin -DHUESIFT_WERROR=$(WERROR) \
	  -DHUESIFT_UNITY=$(UNITY) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the program needs: huesift, the module with its resources and the drawing library.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target huesift

run: program
	$(BUILD)/bin/huesift demo

# The program in $(PREFIX)/bin, the module, its resources and the drawing library in
# $(PREFIX)/lib/huesift, its man page, bash completion and example settings in $(PREFIX)/share;
# DESTDIR stages the whole tree under another root.
install: program
	@cmake --build $(BUILD) -j $(JOBS) --target huesift_man
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The browser tests' driver (tests/serve/package.json, pinned by its lock file), installed by
# npm when it is missing or the lock file changed. No browser comes with it: the tests run
# Debian's chromium (scripts/install-deps.sh).
BROWSER_DEPS = tests/serve/node_modules/.package-lock.json
$(BROWSER_DEPS): tests/serve/package-lock.json tests/serve/package.json | deps
	cd tests/serve && npm ci --no-audit --no-fund
	@touch $@

test: build win32 $(BROWSER_DEPS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-win32

# make test-sanitize: the native suite, every target (the program, the module, the drawing
# library, the tests) built with gcc's address and undefined-behaviour sanitizers in a build
# dir of its own, run with leak detection on; the first finding stops its program and fails
# its test.  Leaks inside third-party libraries are suppressed by name in tests/lsan.supp,
# each with its reason; our own code never is.  The tests of the Windows build (tests/win32)
# are left to make test, and so are SANITIZE_SKIP's: the proofs over every colour and the
# clock checked over a whole long shot, pure arithmetic that the other tests run under the
# sanitizers on every path, at several times make test's cost here; the browser test, whose
# server the fuzz target and the route tests hold to the sanitizers; and the server's memory
# over 10,000 changes, as the sanitizer's quarantine of freed memory is what its RSS would show
# (the other live-server tests run the same paths under the sanitizers).  Each of those cases
# is a ctest test of its own (HUESIFT_TESTS_ALONE in tests/CMakeLists.txt), so that -E can
# leave it out of its suite.  CI runs it after make test; both together stay within CI's 20
# minutes on 2 cores.  Suppressions used are not listed at exit: the program's tests read its
# error output line by line.  The sanitizers do not follow __tls_get_addr
# (intercept_tls_get_addr=0): gcc 12's leak checker takes a block of thread-local storage that
# a library loaded after the start gives the main thread at exit (log4cplus's, under the image
# library's OpenImageIO) at an address that is none, and crashes reading it; the threads'
# static thread-local storage is still read for pointers.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_SKIP ?= FastPass.EveryColourMatchesTheReference|OutputPassInline.ConversionsMatchThePixelConversionsForEveryColour|SettingsRoundTrip.KeepsKeyframeTimesToTheHostsUnitAtEveryRate|serve_browser|LiveServer.MemoryStaysFlatOverTenThousandChanges
SANITIZE_ENV = \
  ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: deps $(BROWSER_DEPS)
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUESIFT_SANITIZE=ON \
	  -DHUESIFT_WERROR=$(WERROR) -DHUESIFT_UNITY=$(UNITY) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) \
	  $(if $(SANITIZE_SKIP),-E '$(SANITIZE_SKIP)')

# make validate: the validator's full sweep of the module (level 5: every call of a whole
# session failed once and from there on with every failure kind, and pairs of fail points),
# each session in a child process, then the session fuzzer's seeds and crashers replayed
# against it in children; the report goes to $(BUILD)/validate.json.  make test plays
# the short form (every call failed once).
VALIDATE_LEVEL ?= 5

.PHONY: validate validate-win32
validate: configure
	@cmake --build $(BUILD) -j $(JOBS) --target huesift fuzz_session
	$(BUILD)/bin/huesift validate --level $(VALIDATE_LEVEL) --jobs $(JOBS) \
	  --seeds fuzz/corpus/session --seeds fuzz/crashers/session --report $(BUILD)/validate.json

# make validate-win32: the same sweep of the Windows module, its sessions played under wine by
# the Windows build's child program in batches (one wine start per child, not per session);
# the report goes to $(WIN32_BUILD)/validate.json.  make test plays level 2 of it.
validate-win32: program win32
	$(BUILD)/bin/huesift validate $(WIN32_BUILD)/bin/Huesift.kqx --level $(VALIDATE_LEVEL) \
	  --jobs $(JOBS) --report $(WIN32_BUILD)/validate.json

# make bench: the benchmarks, built in Release in a build dir of their own, one thread, each
# repeated five times; the console shows each figure as ns per pixel and as a ratio to the
# frame copy of its size measured in the same run, closing with a table of the medians, and
# the run's results are left in Google Benchmark's JSON format in $(BUILD)/bench.json.
BENCH_BUILD ?= build-bench
BENCH_FLAGS ?= --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

bench: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target huesift_bench
	@mkdir -p $(BUILD)
	$(BENCH_BUILD)/bin/huesift_bench --benchmark_out=$(BUILD)/bench.json \
	  --benchmark_out_format=json $(BENCH_FLAGS)

# make bench-media: ProRes 4444 .mov to ProRes 4444 .mov through our reader and writer against
# the ffmpeg program on the same input in the same run (1920x1080, 100 frames, medians of three);
# the figures go to $(BUILD)/bench-media.json.
MEDIA_BENCH_FLAGS ?= --frames 100 --size 1920x1080 --runs 3

bench-media: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target huesift_media_bench
	@mkdir -p $(BUILD)
	$(BENCH_BUILD)/bin/huesift_media_bench $(MEDIA_BENCH_FLAGS) --json $(BUILD)/bench-media.json

# make bench-shots: huesift against FFmpeg's colorkey on the same shot jobs, side by side in one
# run (bench/shots/bench_shots.py): 100 frames of 1920x1080 PNG to PNG, the same as 16-bit PNG,
# as half OpenEXR and as ProRes 4444 .mov, 1000 frames of 320x180 PNG, one 3840x2160 PNG still;
# each with all cores, then core for core (-j 1 against one thread), with every run's peak
# memory; the inputs are made once in $(BUILD)/bench-shots and the ratios go to
# $(BUILD)/bench-shots.json.  make bench-png times
# the PNG codec's every level on the keyed frames, on every core and on one, against the old
# path (OpenImageIO's libpng and zlib) and FFmpeg's PNG encoder ($(BUILD)/bench-png.json), the
# measurement behind --compression's levels and default.
SHOTS_BENCH_FLAGS ?= --runs 3

bench-shots: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target huesift
	python3 bench/shots/bench_shots.py --huesift $(BENCH_BUILD)/bin/huesift \
	  --work $(BUILD)/bench-shots --json $(BUILD)/bench-shots.json $(SHOTS_BENCH_FLAGS)

# make bench-viewer: the page's figures at 1920x1080 in Debian's chromium (bench/viewer/): the
# parameter slider's round trip, a frame change keyed in the cache and not, a video's step
# back and playback once the shot is cached; medians and 95th percentiles in
# $(BUILD)/bench-viewer.json.
bench-viewer: deps $(BROWSER_DEPS)
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target huesift
	@mkdir -p $(BUILD)
	node bench/viewer/viewer_bench.mjs --huesift $(BENCH_BUILD)/bin/huesift \
	  --json $(BUILD)/bench-viewer.json

bench-png: deps
	@cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target huesift huesift_png_bench
	/usr/bin/python3 bench/shots/png_compression.py --huesift $(BENCH_BUILD)/bin/huesift \
	  --png-bench $(BENCH_BUILD)/bin/huesift_png_bench --work $(BUILD)/bench-shots \
	  --json $(BUILD)/bench-png.json

# make test-farm: the Slurm recipe on a three-node cluster of network namespaces that it starts
# and stops itself, with a node lost mid-chunk (scripts/farm/test-farm.sh), opt-in: it needs
# root and scripts/install-deps.sh --farm, so it is not part of make test.
test-farm: program
	@scripts/install-deps.sh --farm
	scripts/farm/test-farm.sh $(BUILD)/bin/huesift

# The two set-up commands on a pristine Debian root (scripts/fresh-check.sh), about 5 to 10
# minutes; FRESH_KEEP=1 keeps the root after a failure.
fresh-check:
	@JOBS=$(JOBS) scripts/fresh-check.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD)

# The 32-bit Windows module and its test leg.  make win32 cross-compiles everything into
# $(WIN32_BUILD)/bin (Huesift.kqx, hostdraw.dll, the test programs); make test-win32 runs the
# Windows test programs under wine.  Both fail, saying why, when the toolchain or wine is
# missing and cannot be installed.
.PHONY: deps-win32 win32 test-win32

deps-win32:
	@scripts/install-deps.sh --win32

win32: deps-win32
	@cmake -S . -B $(WIN32_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUESIFT_WERROR=$(WERROR) -DHUESIFT_UNITY=$(UNITY) \
	  >/dev/null
	@cmake --build $(WIN32_BUILD) -j $(JOBS)

test-win32: win32
	@tests/win32/run-windows-leg.sh $(WIN32_BUILD) $(JOBS)

# make fuzz: every fuzz target under libFuzzer with the address and undefined-behaviour
# sanitizers, built with clang in $(FUZZ_BUILD), each run for FUZZ_SECONDS on its committed
# seeds and crashers (fuzz/run.sh); FUZZ_JOBS processes per target (libFuzzer's -fork).  New
# inputs stay in $(FUZZ_BUILD)/corpus; the run closes with each target's executions and
# coverage.  make test replays the crashers and seeds in the normal build.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?= session resources drawing cli_values serve png

.PHONY: deps-fuzz fuzz

deps-fuzz:
	@scripts/install-deps.sh --fuzz

fuzz: deps-fuzz
	@FUZZ_BUILD="$(FUZZ_BUILD)" FUZZ_SECONDS="$(FUZZ_SECONDS)" FUZZ_JOBS="$(FUZZ_JOBS)" \
	  FUZZ_TARGETS="$(FUZZ_TARGETS)" JOBS="$(JOBS)" fuzz/run.sh

# make fuzz-coverage: llvm-cov's line coverage of the host, the drawing library and the module
# over what make fuzz kept for FUZZ_TARGET (fuzz/coverage.sh).
FUZZ_TARGET ?= session

.PHONY: fuzz-coverage

fuzz-coverage: deps-fuzz
	@FUZZ_BUILD="$(FUZZ_BUILD)" FUZZ_TARGET="$(FUZZ_TARGET)" JOBS="$(JOBS)" fuzz/coverage.sh
