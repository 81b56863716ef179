# Two commands do all set-up on a fresh machine: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
ASAN_DIR := build/asan
# Where `make install` puts the program, and where `make release` writes the package.
PREFIX ?= /opt/vuzel
DIST_DIR ?= dist

export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1
# ccache: paths below the checkout hashed relative to it, so any checkout shares the cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: all bootstrap build release install uninstall asan run test unit-test api-test e2e-test \
	bench format clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

$(RELEASE_DIR)/build.ninja:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUZEL_TESTS=OFF

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUZEL_SANITIZE=ON

build: bootstrap $(RELEASE_DIR)/build.ninja
	ninja -C $(RELEASE_DIR) -j$(JOBS) vuzel

# The version text the release build was configured with (-DVUZEL_VERSION).
VERSION = $(shell sed -n 's/^VUZEL_VERSION:STRING=//p' $(RELEASE_DIR)/CMakeCache.txt)

# The update package of this platform and latest.json, for the download server.
release: build
	bash scripts/release.sh --bin $(RELEASE_DIR)/vuzel --version "$(VERSION)" --out $(DIST_DIR)

# The executable and static/ into $(PREFIX), and a systemd user service that starts them.
install: build
	bash scripts/install.sh --bin $(RELEASE_DIR)/vuzel --prefix $(PREFIX)

uninstall:
	bash scripts/install.sh --remove --prefix $(PREFIX)

asan: bootstrap $(ASAN_DIR)/build.ninja
	ninja -C $(ASAN_DIR) -j$(JOBS)

# Starts the server with its default configuration location; Ctrl-C stops it.
run: build
	exec ./$(RELEASE_DIR)/vuzel

test: asan
	@bash scripts/run_tests.sh $(ASAN_DIR)

unit-test: asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j$(JOBS)

api-test: asan
	VUZEL_BIN=$(abspath $(ASAN_DIR))/vuzel /usr/bin/python3 -m pytest -q tests/api

e2e-test: asan
	VUZEL_BIN=$(abspath $(ASAN_DIR))/vuzel node --test tests/e2e/

bench: build
	bash bench/run.sh $(RELEASE_DIR)/vuzel

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'bench/*.cpp')

clean:
	rm -rf build

# libFuzzer targets of the metadata readers and the Range parser (clang, AddressSanitizer), each run for FUZZ_SECONDS
# in turn on a corpus under build/fuzz seeded from the test fixtures.
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz: bootstrap
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVUZEL_FUZZ=ON -DVUZEL_TESTS=OFF
	ninja -C $(FUZZ_DIR) -j$(JOBS) fuzzers
	@set -e; for t in png:png webp:webp jpeg:jpg exif_text: range: multipart: image_decode: playlist_items:; do \
	  name=$${t%%:*}; ext=$${t#*:}; corpus=$(FUZZ_DIR)/corpus/$$name; mkdir -p $$corpus; \
	  if [ -n "$$ext" ]; then cp tests/fixtures/metadata/*.$$ext $$corpus/; \
	  else cp fuzz/seeds/$$name/* $$corpus/; fi; \
	  dict=fuzz/$$name.dict; [ -f $$dict ] || dict=fuzz/metadata.dict; \
	  echo "== fuzz_$$name ($(FUZZ_SECONDS) s)"; \
	  ASAN_OPTIONS=detect_leaks=1 $(FUZZ_DIR)/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=16384 -dict=$$dict -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_DIR)/ $$corpus; \
	done
