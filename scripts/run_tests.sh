#!/usr/bin/env bash
# Runs every test layer against the given build directory; exits non-zero if any layer fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build/asan}
BIN=$(cd "$BUILD_DIR" && pwd)/vuzel
status=0

echo "== unit tests (ctest)"
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)") || status=1

echo "== API tests (pytest)"
VUZEL_BIN=$BIN /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/api
rc=$?
# Exit 5 means no tests were collected: a fault in the suite, not a pass.
if [[ $rc -ne 0 ]]; then status=1; fi

echo "== browser tests (node --test + playwright-core + chromium)"
VUZEL_BIN=$BIN node --test tests/e2e/ || status=1

if [[ $status -eq 0 ]]; then echo "all test layers passed"; else echo "some tests FAILED"; fi
exit $status
