# Thin front door over the scripts and CMake.
.PHONY: all build test demo bootstrap clean

all: build

bootstrap:
	./scripts/bootstrap.sh

build:
	./scripts/build.sh

test:
	./scripts/test.sh

demo:
	./scripts/demo.sh

clean:
	rm -rf build
