# Set-up, build and test in one step each. See README.md. Every build is a
# CMake preset (CMakePresets.json); WERROR=ON treats warnings as errors, on a
# fresh build folder and an existing one alike.
JOBS    ?= $(shell nproc)
WERROR  ?= OFF
FUZZ_SECONDS ?= 60
configure = cmake --preset $(1) -DSNTP_WARNINGS_AS_ERRORS=$(WERROR) >/dev/null

.PHONY: all deps build run test test-asan fuzz bench install deb clean

all: build

deps:
	@./scripts/install-deps.sh build

build: deps
	$(call configure,debug)
	cmake --build --preset debug -j $(JOBS)

# Only what the window needs.
run: deps
	$(call configure,debug)
	cmake --build --preset debug -j $(JOBS) --target sntpclient
	build/bin/sntpclient

# The peer clients and ntpd's libraries too, for the tests against real servers.
# Ends with how many test functions were skipped, and why.
test: build
	@./scripts/install-deps.sh test
	@ctest --preset debug -j $(JOBS); status=$$?; ./scripts/skip-summary.sh build; exit $$status

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@./scripts/install-deps.sh test
	WERROR=$(WERROR) ./scripts/test-asan.sh

# Coverage-guided fuzzing of each parser of outside input, FUZZ_SECONDS seconds each.
fuzz: deps
	@./scripts/install-deps.sh fuzz
	WERROR=$(WERROR) ./scripts/fuzz.sh $(FUZZ_SECONDS)

# Release build; prints the figures (they never pass or fail).
bench: deps
	@./scripts/install-deps.sh bench
	WERROR=$(WERROR) ./scripts/bench.sh

# PREFIX=/usr/local by default; DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

# build-deb/sntpclient_VERSION_amd64.deb: a stripped Release build without RUNPATH,
# with all of Debian's hardening flags; its release date is the last commit's.
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: export SOURCE_DATE_EPOCH = $(shell git log -1 --format=%ct 2>/dev/null || date +%s)
deb: deps
	@./scripts/install-deps.sh package
	rm -f build-deb/sntpclient_*.deb
	DEB_CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	DEB_LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(call configure,deb)
	cmake --build --preset deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz build-release build-deb
