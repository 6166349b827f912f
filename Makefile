# A thin front for the CMake presets. Build trees are build/<preset>.

PRESETS ?= host arm64 asan tsan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
BENCH ?=

SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.c' '*.cc' '*.h')

.PHONY: build test demo bench fuzz format check-format tidy setup clean
.NOTPARALLEL:

build: build-host build-arm64

test: $(addprefix test-,$(PRESETS))

demo: build-host
	cmake --build --preset host --target demo

# BENCH is a regular expression that picks cases by name.
bench: build
	scripts/bench.py '$(BENCH)'

fuzz: configure-fuzz
	cmake --build --preset fuzz --parallel $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz --parallel $(JOBS)

format: setup
	@clang-format-16 -i $(SOURCES)

check-format: setup
	@clang-format-16 --dry-run --Werror $(SOURCES)

tidy: build-arm64
	run-clang-tidy-16 -quiet -j $(JOBS) -p build/arm64 '^$(CURDIR)/(src|platform|tools|examples)/'

setup:
	@scripts/setup.sh

clean:
	rm -rf build

configure-%: setup
	cmake --preset $* >/dev/null

build-%: configure-%
	cmake --build --preset $* --parallel $(JOBS)

test-%: build-%
	ctest --preset $* --parallel $(JOBS)
