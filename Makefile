# Set-up, build and test in one step each. See README.md.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-asan fuzz bench install deb clean

all: build

deps:
	@./scripts/install-deps.sh build

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/sntpclient

# The peer clients and ntpd's libraries too, for the tests against real servers.
test: build
	@./scripts/install-deps.sh test
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	@./scripts/install-deps.sh test
	./scripts/test-asan.sh build-asan

# Coverage-guided fuzzing of the datagram path for FUZZ_SECONDS seconds.
fuzz: deps
	@./scripts/install-deps.sh fuzz
	./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# Release build; prints the figures (they never pass or fail).
bench: deps
	@./scripts/install-deps.sh bench
	./scripts/bench.sh build-bench

# PREFIX=/usr/local by default; DESTDIR works as usual.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# build-deb/sntpclient_VERSION_amd64.deb: a stripped Release build without RUNPATH,
# with all of Debian's hardening flags; its release date is the last commit's.
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb: export SOURCE_DATE_EPOCH = $(shell git log -1 --format=%ct 2>/dev/null || date +%s)
deb: deps
	@./scripts/install-deps.sh package
	rm -f build-deb/sntpclient_*.deb
	cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_SKIP_INSTALL_RPATH=ON \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build build-deb -j $(JOBS)
	cd build-deb && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench build-deb
