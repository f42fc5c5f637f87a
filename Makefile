# The two entry points of the README. Both install what they need first.
PRESET ?= debug
BUILD_DIR := build/$(PRESET)

.PHONY: bootstrap build run demo test clean

bootstrap:
	@scripts/bootstrap.sh

build: bootstrap
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET)

# Opens the window when there is a display; otherwise serves the dev host and
# prints its URL.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec $(BUILD_DIR)/src/app/tovalk-vpn; \
	else \
	  echo "No display: starting the dev host."; \
	  exec $(BUILD_DIR)/src/app/tovalk-vpn --dev-host; \
	fi

# The same application against a demo world made of the test fakes on
# loopback (scripts/demo/world.mjs): every screen works without a Mac.
# Ctrl+C stops the world and removes its folder.
demo: build
	@exec node scripts/demo/run.mjs $(BUILD_DIR)/src/app/tovalk-vpn

test: build
	ctest --preset $(PRESET)

clean:
	rm -rf build
