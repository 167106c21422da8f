# Daystack: `make run` builds and starts the app, `make test` builds and runs every test.
# Both install whatever is missing first (Debian packages, npm packages).

SHELL := /bin/bash
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
EXECUTABLE := $(BUILD_DIR)/daystack

# Everything the build, the app and the tests need from Debian.
DEB_PACKAGES := build-essential cmake pkg-config git python3 \
	qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev libgl-dev libxcb1-dev \
	nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libssl-dev libgtest-dev libcpp-httplib-dev \
	xvfb xauth trayer xdotool x11-utils imagemagick xdg-utils fonts-nanum dbus \
	dpkg-dev file desktop-file-utils appstream syncthing

.PHONY: all deps build ui host run test test-host test-ui test-e2e lint test-bench bench clean install package test-install

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | grep -q '^install ok installed$$' || echo "$$p"; done); \
	if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing="$$missing nodejs npm"; fi; \
	if [ -n "$$missing" ]; then \
		echo "Installing Debian packages:" $$missing; \
		SUDO=$$( [ "$$(id -u)" -eq 0 ] || echo sudo ); \
		$$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y --no-install-recommends $$missing; \
	fi
	@for dir in ui e2e; do \
		if [ ! -f "$$dir/node_modules/.package-lock.json" ] || [ "$$dir/package-lock.json" -nt "$$dir/node_modules/.package-lock.json" ]; then \
			echo "Installing npm packages in $$dir/"; (cd "$$dir" && npm ci --no-audit --no-fund) || exit 1; \
		fi; \
	done

build: deps
	$(MAKE) --no-print-directory ui host

ui:
	cd ui && npm run --silent build

host:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAYSTACK_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@./scripts/run-app.sh "$(EXECUTABLE)"

test: build
	@status=0; \
	$(MAKE) --no-print-directory test-host || status=1; \
	$(MAKE) --no-print-directory test-ui || status=1; \
	$(MAKE) --no-print-directory test-e2e || status=1; \
	$(MAKE) --no-print-directory test-install || status=1; \
	$(MAKE) --no-print-directory lint || status=1; \
	$(MAKE) --no-print-directory test-bench || status=1; \
	exit $$status

test-host:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-ui:
	cd ui && npm test --silent

test-e2e:
	cd e2e && DAYSTACK_EXECUTABLE="$(abspath $(EXECUTABLE))" npm test --silent

# Installing: `make install` puts the app under PREFIX (within DESTDIR when set);
# `make package` writes a Debian package, build/daystack_{version}_{arch}.deb.
PREFIX ?= /usr/local

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

package: build
	cd $(BUILD_DIR) && cpack -G DEB

# The install tree and the package, each built in a temporary folder and checked.
test-install:
	tests/install_test.sh $(BUILD_DIR)

# Every script no compiler checks (e2e/, bench/) and the pages' code, against undefined names and the like.
lint:
	ui/node_modules/.bin/eslint -c ui/eslint.config.mjs ui e2e bench

# Each benchmark once, quickly: proves it still runs to the end and prints its figures.
test-bench:
	BUILD_DIR="$(abspath $(BUILD_DIR))" node bench/run.mjs --quick

# Figures, not tests: each benchmark prints ratios against a baseline run beside it.
# `make bench ONLY=word` runs only the benchmarks whose names hold that word.
bench: deps
	cd ui && npm run --silent build
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDAYSTACK_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)
	BUILD_DIR="$(abspath $(BUILD_DIR))" node bench/run.mjs $(ONLY)

clean:
	rm -rf $(BUILD_DIR) ui/dist
