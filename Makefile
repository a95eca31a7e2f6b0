# The two commands: `make test` and `make run`. Everything they need is installed by scripts/install-deps.
JOBS ?= $(shell nproc)

.PHONY: deps bench-deps web test run demo bench build-debug build-release clean

deps:
	bash scripts/install-deps

# rclone, the peer of bench/upload_compare.sh and bench/download_compare.sh; `make test` does not need it.
bench-deps:
	bash scripts/install-bench-deps

# The interface is built first: the program embeds ui/web/dist.
web: deps
	cd ui/web && npm run build

build-debug: web
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)

build-release: web
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

test: build-debug
	ctest --preset debug -j $(JOBS)

run: build-release
	./build-release/orvel-depot

# The program against a local S3 test server over TLS; prints the store values for the wizard.
demo: build-release
	bash scripts/demo ./build-release/orvel-depot build-release/demo

bench: build-release bench-deps
	@for b in build-release/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build-debug build-release
