import os

import pytest

import _cpp_core_internal as internal

# Under AddressSanitizer a C++ allocation that cannot succeed is reported and
# aborts the process instead of throwing std::bad_alloc, so the tests that
# expect MemoryError from one run only in the normal build.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
needs_real_allocator = pytest.mark.skipif(
    UNDER_ASAN, reason="AddressSanitizer aborts on a failed C++ allocation")


# Every instruction set a vector kernel can be forced to; those this processor
# does not run are skipped.
every_simd_level = pytest.mark.parametrize("level", [
    pytest.param(level, marks=pytest.mark.skipif(
        level not in internal.simd_levels(), reason=f"this processor does not run {level}"))
    for level in ("baseline", "avx2", "avx512")])
