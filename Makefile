# Quick start: `make run` boots the simulator (in its window when there is a display, else the
# demo script headless, writing screenshots), `make test` builds with the sanitizers and runs
# every test (the driver in OVMF under QEMU among them). `make firmware` builds the driver as a
# firmware image, $(BUILD)/firmware/fwsetup.efi. `make bench` runs the benchmarks in a release
# build (BENCH_ARGS go to every program, e.g. --benchmark_repetitions=5) and ends with the table of
# peer ratios and growth against their goals (scripts/bench-table; a missed goal fails nothing),
# `make fuzz` fuzzes each target and merges the inputs that reach new code into its seed corpus.

BUILD      ?= build
BENCH_DIR  ?= build-bench
FUZZ_DIR   ?= build-fuzz
STATE      ?= state
FUZZ_TIME  ?= 60
JOBS       ?= $(shell nproc)

.PHONY: all deps configure build firmware run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFWSETUP_SANITIZE=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

firmware: configure
	@cmake --build $(BUILD) -j $(JOBS) --target fwsetup_firmware
	@echo "firmware image: $(BUILD)/firmware/fwsetup.efi"

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD)/fwsetup-sim --state $(STATE) $(SIM_ARGS); \
	else \
	  echo "no display: the demo script runs headless"; \
	  $(BUILD)/fwsetup-sim --state $(STATE) --headless --script sim/scripts/demo.script \
	    --shots $(STATE)/shots $(SIM_ARGS) && echo "screenshots: $$(ls $(STATE)/shots/*.png | tr '\n' ' ')"; \
	fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DFWSETUP_TESTS=OFF >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@rm -rf $(BENCH_DIR)/results && mkdir -p $(BENCH_DIR)/results
	@failed=""; for b in $(BENCH_DIR)/bench/bench_*; do \
	  name=$${b##*/bench_}; echo "== $$name"; \
	  $$b --benchmark_out=$(BENCH_DIR)/results/$$name.json --benchmark_out_format=json $(BENCH_ARGS) \
	    || failed="$$failed $$name"; \
	done; \
	echo; /usr/bin/python3 scripts/bench-table $(BENCH_DIR)/results; \
	if [ -n "$$failed" ]; then echo "benchmark programs that failed:$$failed"; exit 1; fi

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFWSETUP_FUZZ=ON -DFWSETUP_SANITIZE=ON -DFWSETUP_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@for f in $(FUZZ_DIR)/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; seeds=fuzz/corpus/$$name; work=$(FUZZ_DIR)/corpus/$$name; \
	  log=$(FUZZ_DIR)/$$name.log; mkdir -p $$seeds $$work; \
	  echo "== $$name ($(FUZZ_TIME)s)"; \
	  $$f -max_total_time=$(FUZZ_TIME) $$work $$seeds > $$log 2>&1 || { tail -40 $$log; exit 1; }; \
	  grep -E '^#[0-9]+[[:space:]]+DONE' $$log | sed -E 's/.*exec\/s: ([0-9]+).*/   \1 inputs a second/'; \
	  $$f -merge=1 $$seeds $$work >/dev/null 2>&1 || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(BENCH_DIR) $(FUZZ_DIR)
