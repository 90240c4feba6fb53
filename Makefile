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
DESTDIR     ?=
# A cross build on an amd64 Debian machine for ARCH, arm64 or armhf (`make deb ARCH=arm64`,
# `make cross-test ARCH=armhf`); empty, the build machine's own architecture.
ARCH        ?=
DEB_BUILD   ?= build-deb$(if $(ARCH),-$(ARCH))
CROSS_BUILD ?= build-$(ARCH)

# The builds' own makes (cmake --build) print no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

# What building the programs needs; the tests add GoogleTest; the Debian package adds
# the packaging tools (and systemd for the checks of its units).
BUILD_PACKAGES := g++ cmake make pkg-config libsqlite3-dev libsqlitecpp-dev libcli11-dev \
                  libarchive-dev libboost-dev nlohmann-json3-dev
# A cross build for ARCH: Debian's cross compiler and the libraries' development packages
# of ARCH (with :ARCH, except those made once for all architectures); its tests add
# GoogleTest of ARCH and qemu-user to run them.
ARCH_ALL_PACKAGES := libcli11-dev nlohmann-json3-dev
CROSS_LIBRARIES = $(filter-out g++ cmake make pkg-config,$(BUILD_PACKAGES))
CROSS_PACKAGES = crossbuild-essential-$(ARCH) pkg-config:$(ARCH) \
                 $(foreach p,$(CROSS_LIBRARIES),$(if $(filter $(p),$(ARCH_ALL_PACKAGES)),$(p),$(p):$(ARCH)))
CROSS_TEST_PACKAGES = qemu-user-static libgtest-dev:$(ARCH) libgmock-dev:$(ARCH)
TEST_PACKAGES := libgtest-dev libgmock-dev curl
DEB_PACKAGES := debhelper dpkg-dev fakeroot lintian systemd libnss-wrapper
BENCH_PACKAGES := time wrk curl nginx
FUZZ_PACKAGES := clang-14 libfuzzer-14-dev
FORMAT_PACKAGES := clang-format-14 git
# Every C++ file under version control, in the style of .clang-format.
FORMAT_FILES = git ls-files -z -- '*.cpp' '*.h'

.PHONY: all build-deps deps bench-deps fuzz-deps deb-deps cross-deps cross-test-deps build test \
        test-sanitize cross-test fuzz demo bench deb package-test install uninstall clean format \
        format-check format-deps

all: build

# Installs missing Debian packages when run as root; otherwise names the one command. A
# package counts when installed for this machine's architecture (another's does not build).
define ensure_packages
	@arch=$$(dpkg --print-architecture); \
	missing=$$(for p in $(1); do dpkg-query -W -f='$${Status} $${Architecture}\n' $$p 2>/dev/null | grep -Eq "^install ok installed ($$arch|all)$$" || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages; run: sudo apt-get install -y $$missing"; exit 1; \
	  fi; \
	fi
endef

build-deps:
	$(call ensure_packages,$(BUILD_PACKAGES))

deps: build-deps
	$(call ensure_packages,$(TEST_PACKAGES))

deb-deps: build-deps $(if $(ARCH),cross-deps)
	$(call ensure_packages,$(DEB_PACKAGES))

# ARCH as a foreign architecture of dpkg (so that apt installs its packages), then the
# cross compiler and ARCH's development packages.
cross-deps: build-deps
	@case "$(ARCH)" in arm64|armhf) ;; *) echo "ARCH must be arm64 or armhf, not '$(ARCH)'"; exit 1;; esac
	@if ! dpkg --print-foreign-architectures | grep -qx '$(ARCH)'; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Adding the architecture $(ARCH)"; dpkg --add-architecture $(ARCH); \
	  else \
	    echo "Not an architecture of dpkg yet; run: sudo dpkg --add-architecture $(ARCH)"; exit 1; \
	  fi; \
	fi
	$(call ensure_packages,$(CROSS_PACKAGES))

cross-test-deps: cross-deps
	$(call ensure_packages,$(CROSS_TEST_PACKAGES))

bench-deps: deps
	$(call ensure_packages,$(BENCH_PACKAGES))

fuzz-deps: deps
	$(call ensure_packages,$(FUZZ_PACKAGES))

format-deps:
	$(call ensure_packages,$(FORMAT_PACKAGES))

# The programs; the tests too when GoogleTest is installed.
build: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANO_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZELVANO_SANITIZE=ON -DZELVANO_TESTS=ON >/dev/null
	cmake --build $(SAN_BUILD) -j$(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS)

# Every test of a cross build for ARCH, run under qemu-user (cmake/ARCH.cmake names it),
# but those the emulator cannot run (ctest label qemu-unsupported).
cross-test: cross-test-deps
	cmake -S . -B $(CROSS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/$(ARCH).cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZELVANO_TESTS=ON >/dev/null
	cmake --build $(CROSS_BUILD) -j$(JOBS)
	cd $(CROSS_BUILD) && ctest --output-on-failure -j$(JOBS) -LE qemu-unsupported

# Each fuzz target for FUZZ_SECONDS (libFuzzer, ASan and UBSan; clang). The seed corpora
# are replayed by every `make test` and `make test-sanitize`.
fuzz: fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVANO_FUZZ=ON -DZELVANO_TESTS=ON >/dev/null
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_targets
	fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# format-check fails, naming each line, when a file differs from its formatted self;
# format rewrites the files in place.
format-check: format-deps
	$(FORMAT_FILES) | xargs -0 clang-format-14 --dry-run -Werror

format: format-deps
	$(FORMAT_FILES) | xargs -0 clang-format-14 -i

# The two programs, built with their output in a log (shown when the build fails), then
# the sample requests.
demo: build-deps
	@echo "Building build/zelvano and build/samdb (the log: $(BUILD)/demo-build.log)"
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS) --target zelvano samdb >$(BUILD)/demo-build.log 2>&1 || \
	  { tail -40 $(BUILD)/demo-build.log; exit 1; }
	@demo/run_demo.sh $(BUILD)

bench: bench-deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DZELVANO_TESTS=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	bench/run_bench.sh $(BENCH_BUILD) $(BENCH_BEFORE)

# zelvano_VERSION_ARCH.deb (with its -dbgsym package) in $(DEB_BUILD)/, built by
# dpkg-buildpackage from a copy of the source tree, then checked by lintian; with ARCH,
# cross-built for that architecture.
deb: deb-deps
	rm -rf $(DEB_BUILD) && mkdir -p $(DEB_BUILD)/src
	if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	  git ls-files -z -co --exclude-standard | tar -c --null -T - -f - | tar -x -C $(DEB_BUILD)/src; \
	else \
	  tar -c --exclude='./build' --exclude='./build-*' --exclude=./demo/out -f - . | tar -x -C $(DEB_BUILD)/src; \
	fi
	cd $(DEB_BUILD)/src && DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" DEB_BUILD_PROFILES=nocheck \
	  dpkg-buildpackage -b -us -uc $(if $(ARCH),--host-arch=$(ARCH)) >../dpkg-buildpackage.log 2>&1 || { tail -40 ../dpkg-buildpackage.log; exit 1; }
	rm -rf $(DEB_BUILD)/src
	lintian --fail-on error --info $(DEB_BUILD)/*.changes
	@ls $(DEB_BUILD)/*.deb

# Installs the package into a scratch root and checks it (packaging/package_test.sh).
package-test: deb
	packaging/package_test.sh $(DEB_BUILD)

# The programs (stripped), man pages, units, sysusers and tmpfiles files, the import
# script, the sysop documents, and default/samdb in the configuration folder of PREFIX
# (/etc for /usr, /etc/opt/... for /opt/..., else PREFIX/etc); below DESTDIR when set.
install: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target zelvano samdb
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --strip

# Removes what `make install` with the same PREFIX and DESTDIR installed: the list is
# what an install into a scratch folder puts there.
uninstall: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target zelvano samdb
	rm -rf $(BUILD)/uninstall-list
	DESTDIR=$(CURDIR)/$(BUILD)/uninstall-list cmake --install $(BUILD) >/dev/null
	cd $(BUILD)/uninstall-list && find . ! -type d | sed 's|^\.||' | while read -r f; do \
	  rm -fv "$(DESTDIR)$$f"; done
	cd $(BUILD)/uninstall-list && find . -depth -type d -path '*zelvano*' | sed 's|^\.||' | while read -r d; do \
	  rmdir "$(DESTDIR)$$d" 2>/dev/null || true; done
	rm -rf $(BUILD)/uninstall-list

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) build-deb* build-arm64 build-armhf demo/out
