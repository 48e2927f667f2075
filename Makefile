# make run: install what is missing, build, start the program.
# make test: install what is missing, build everything, run every test.
# make format: lay the C++ and the interface out in the house style (scripts/check-style checks it).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DKESTROVA_WERROR=ON
endif
# yes: `make test` checks the formatting and the lint before the tests.
CHECK_STYLE ?= yes

.PHONY: deps build run test bench clean check-style format

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/kestrova ]; then exec $(BUILD)/kestrova; else echo "the window is not built yet"; exit 1; fi

test: $(if $(filter yes,$(CHECK_STYLE)),check-style) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

check-style: deps
	@scripts/check-style

format: deps
	@scripts/format

bench: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build-release -j $(JOBS)
	cmake --build build-release --target run-benchmarks

clean:
	rm -rf $(BUILD) build-release
