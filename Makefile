# Two entry points for a fresh Debian 12 machine (run as root or through sudo):
#   make test   installs what is missing, builds, runs every test (the lab tests need root)
#   make demo   installs what is missing, builds, opens the real window in a lab network with
#               three simulated devices (under Xvfb with a screenshot when there is no display)
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo bench clean lint

all: build

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The demo builds only the programs it runs, not the test suite.
demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target demo-programs
	tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Start-up, CPU and memory of the real program against a bare window, the search's length and
# CPU under a flood, over one and three interfaces, and kelvaro-cli; in the lab (needs root).
bench: build
	scripts/benchmark.sh $(BUILD) 7

# The Debian packages kelvaro-cli_<version>_<arch>.deb (command line, simulator, echo library; Qt
# Core only) and kelvaro_<version>_<arch>.deb (the window) in $(BUILD)/, for the release this
# machine runs: `dpkg-buildpackage -us -uc -b` from debian/ in a copy of the source, which builds
# afresh and runs the unit tests (scripts/build-debs.sh; depends from dpkg-shlibdeps).
# With them, the Ansible collection kelvaro.lan as kelvaro-lan-<version>.tar.gz (make ansible).
.PHONY: package
package: deps ansible
	JOBS=$(JOBS) scripts/build-debs.sh $(BUILD)

# Debian 13 (trixie) from a Debian 12 machine, or the other way round: a root of the other release
# made with debootstrap from this machine's own archive and kept in $(BUILD)/roots
# (scripts/debian-root.sh; needs root). `make test-other` runs `make test` there, on a copy of this
# source, `make test-sanitized-other` the sanitized suite; `make package-check-other` installs the
# packages that the sanitized suite built there into a fresh root of that release
# (`apt install ./*.deb`), runs `kelvaro-cli --version` and reads the capability its postinst gave.
THIS_RELEASE := $(shell sed -n 's/^VERSION_ID="\{0,1\}\([0-9]*\).*/\1/p' /etc/os-release)
OTHER_RELEASE ?= $(if $(filter 13,$(THIS_RELEASE)),bookworm,trixie)
OTHER_ROOT = scripts/debian-root.sh --release $(OTHER_RELEASE) --roots $(abspath $(BUILD))/roots
.PHONY: test-other test-sanitized-other package-check-other
test-other:
	$(OTHER_ROOT) -- make test
test-sanitized-other:
	$(OTHER_ROOT) -- make test-sanitized
package-check-other:
	$(OTHER_ROOT) --fresh --bind $(BUILD)/roots/$(OTHER_RELEASE)/kelvaro/src/$(SANITIZE_BUILD) -- \
	    sh -c 'cd /kelvaro/bind && export DEBIAN_FRONTEND=noninteractive && apt-get update -q && \
	        apt-get install -y -q ./kelvaro-cli_*.deb ./kelvaro_*.deb && kelvaro-cli --version && \
	        getcap /usr/bin/kelvaro-cli | grep -q "cap_net_raw=p" && echo "kelvaro-cli: cap_net_raw=p"'

# The Ansible collection kelvaro.lan (ansible/ansible_collections/kelvaro/lan) as
# $(BUILD)/kelvaro-lan-<version>.tar.gz; install it with `ansible-galaxy collection install`.
.PHONY: ansible
ansible: deps
	mkdir -p $(BUILD)
	ansible-galaxy collection build --force --output-path $(BUILD) ansible/ansible_collections/kelvaro/lan

# The whole suite again, lab tests included, built with AddressSanitizer and
# UndefinedBehaviorSanitizer into a folder of its own. A report aborts the process that made it:
# the test fails, and so does a lab run whose program or simulator reported (lab.sh passes the
# environment on into its namespaces). Only findings inside third-party libraries are suppressed,
# in tests/sanitizers/.
SANITIZE_BUILD ?= build-asan
SANITIZER_FILES := $(CURDIR)/tests/sanitizers
SANITIZER_COMMON := abort_on_error=1:halt_on_error=1:print_suppressions=0
.PHONY: test-sanitized
test-sanitized: export ASAN_OPTIONS = $(SANITIZER_COMMON):strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:detect_leaks=1:suppressions=$(SANITIZER_FILES)/asan.supp
test-sanitized: export LSAN_OPTIONS = $(SANITIZER_COMMON):suppressions=$(SANITIZER_FILES)/lsan.supp
test-sanitized: export UBSAN_OPTIONS = $(SANITIZER_COMMON):print_stacktrace=1
test-sanitized: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARO_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(JOBS)

# libFuzzer targets, built with clang in a configuration of their own (the g++ build stays as it
# is). `make fuzz` runs each target for FUZZ_SECONDS and prints its executions; `make fuzz-check`
# runs each over its seed corpus and a fixed number of inputs from a fixed seed, as CI does. New
# inputs and findings stay in the build folder.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := search dotted_quad parameter_edits code_page echo_packet raw_exchange simulator \
    plan output arp_probe journal snapshot journal_file wait_duration address_pool \
    remembered_macs
.PHONY: fuzz-build fuzz fuzz-check
fuzz-build: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_COMPILER=clang++ -DKELVARO_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers

fuzz: fuzz-build
	@status=0; for target in $(FUZZ_TARGETS); do \
	    tests/fuzz/run_fuzzer.sh $(FUZZ_BUILD)/bin/fuzz_$$target tests/fuzz/corpus/$$target \
	        $(FUZZ_BUILD)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) || status=1; \
	done; exit $$status

fuzz-check: fuzz-build
	cd $(FUZZ_BUILD) && ctest -L fuzz --output-on-failure -j$(JOBS)

# The checked-in .clang-format over every C++ source of the project (build folders left out), and
# shellcheck over every shell script and the bash completion. Changes nothing; fails on a finding.
LINT_CXX = $(shell git ls-files '*.cpp' '*.h')
LINT_SHELL = $(shell git ls-files '*.sh') packaging/completion/kelvaro-cli .ci/run \
    $(wildcard debian/*.postinst)
lint: deps
	clang-format --dry-run -Werror $(LINT_CXX)
	shellcheck -x -P SCRIPTDIR $(LINT_SHELL)
