# Zelvano: `make demo` runs the sample requests, `make test` runs every test.

BUILD       ?= build
SAN_BUILD   ?= build-sanitize
BENCH_BUILD ?= build-bench
# An earlier Release build to measure beside this one (make bench BENCH_BEFORE=DIR).
BENCH_BEFORE ?=
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX      ?= /usr/local

DEB_PACKAGES := g++ cmake make pkg-config libgtest-dev libgmock-dev libsqlite3-dev \
                libsqlitecpp-dev libcli11-dev libarchive-dev libcpp-httplib-dev nlohmann-json3-dev
TEST_PACKAGES := curl
BENCH_PACKAGES := time wrk curl
FUZZ_PACKAGES := clang-14 libfuzzer-14-dev

.PHONY: all deps test-deps bench-deps fuzz-deps build test test-sanitize fuzz demo bench install clean

all: build

# Installs missing Debian packages when run as root; otherwise names the one command.
define ensure_packages
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages; run: sudo apt-get install -y $$missing"; exit 1; \
	  fi; \
	fi
endef

deps:
	$(call ensure_packages,$(DEB_PACKAGES))

test-deps: deps
	$(call ensure_packages,$(TEST_PACKAGES))

bench-deps: deps
	$(call ensure_packages,$(BENCH_PACKAGES))

fuzz-deps: deps
	$(call ensure_packages,$(FUZZ_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

test: build test-deps
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-sanitize: test-deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZELVANO_SANITIZE=ON >/dev/null
	cmake --build $(SAN_BUILD) -j$(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Each fuzz target for FUZZ_SECONDS (libFuzzer, ASan and UBSan; clang). The seed corpora
# are replayed by every `make test` and `make test-sanitize`.
fuzz: fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANO_FUZZ=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: build
	demo/run_demo.sh $(BUILD)

bench: bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	bench/run_bench.sh $(BENCH_BUILD) $(BENCH_BEFORE)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) demo/out
