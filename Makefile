# Thin front door over the scripts and CMake.
.PHONY: all build test bootstrap clean

all: build

bootstrap:
	./scripts/bootstrap.sh

build:
	./scripts/build.sh

test:
	./scripts/test.sh

clean:
	rm -rf build
