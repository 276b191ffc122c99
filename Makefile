# Two entry points for a fresh Debian 12 machine (run as root or through sudo):
#   make test   installs what is missing, builds, runs every test (the lab tests need root)
#   make demo   installs what is missing, builds, opens the real window in a lab network with
#               three simulated devices (under Xvfb with a screenshot when there is no display)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench clean

all: build

deps:
	scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

demo: build
	tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Start-up time and peak memory of the real program in the lab (needs root).
bench: build
	scripts/benchmark.sh $(BUILD) 7

# The Debian package kelvaro_<version>_<arch>.deb in $(BUILD)/ (CPack; depends from dpkg-shlibdeps).
.PHONY: package
package: build
	cmake --build $(BUILD) --target package
