# The two commands of the project: `make run` and `make test`.
.PHONY: run test build clean
run:
	@scripts/run
test:
	@scripts/test
build:
	@scripts/bootstrap && cmake -S . -B build/sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLUMO_BUILD_TESTS=OFF >/dev/null && ninja -C build/sim plumo-sim plumo-ctl plumo-copro
clean:
	rm -rf build
