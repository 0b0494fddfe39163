# Set-up, build and test in one step each. See README.md.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-asan fuzz bench install clean

all: build

deps:
	@./scripts/install-deps.sh build

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/src/app/sntpclient

test: build
	QT_QPA_PLATFORM=offscreen ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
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

clean:
	rm -rf $(BUILD) build-asan build-fuzz build-bench
