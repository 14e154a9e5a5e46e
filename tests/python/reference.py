"""What the module's results are held against: the core's scalar pass, from
the test library FENDRI_REFERENCE_PASS names, over arrays in any channel
order; and sample pixels that reach every rule's edges."""
import ctypes
import functools
import os

import numpy as np

# The float threshold 0.00001 and the next float above it.
THRESHOLD = np.array([0x3727C5AC], np.uint32).view(np.float32)[0]
ABOVE_THRESHOLD = np.array([0x3727C5AD], np.uint32).view(np.float32)[0]


@functools.lru_cache(maxsize=None)
def _library(path):
    lib = ctypes.CDLL(path)
    lib.fendri_reference_pass.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32,
                                          ctypes.c_int32]
    lib.fendri_reference_pass.restype = ctypes.c_int
    return lib


def core_layout(dtype, order, full_scale):
    """The core layout that pixels of this kind take: 16 bits by scale (the
    core has 65535 in RGBA order, 32768 in ARGB), the rest by order."""
    dtype = np.dtype(dtype)
    if dtype == np.uint16:
        return 'rgba16' if full_scale == 65535 else 'argb16'
    return order + ('8' if dtype == np.uint8 else 'f')


def expected(pixels, order='rgba', full_scale=65535, library=None):
    """The core's scalar pass over a copy of `pixels`, whose channels are in `order`."""
    lib = _library(library or os.environ['FENDRI_REFERENCE_PASS'])
    layout = core_layout(pixels.dtype, order, full_scale)
    index = [order.index(c) for c in layout[:4]]
    packed = np.ascontiguousarray(pixels[..., index])
    height, width = packed.shape[:2]
    if lib.fendri_reference_pass(layout.encode(), packed.ctypes.data, width, height) != 0:
        raise ValueError(f'no layout {layout}')
    result = np.empty_like(packed)
    result[..., index] = packed
    return result


def assert_same(actual, wanted):
    """Bit for bit, except that any NaN matches any NaN (as the C++ tests hold it)."""
    assert actual.shape == wanted.shape and actual.dtype == wanted.dtype
    if actual.dtype == np.float32:
        nan = np.isnan(wanted)
        np.testing.assert_array_equal(np.isnan(actual), nan)
        actual, wanted = actual.view(np.uint32)[~nan], wanted.view(np.uint32)[~nan]
    np.testing.assert_array_equal(actual, wanted)


def sample(dtype, full_scale=65535, shape=(37, 53), seed=1):
    """Random pixels, with dark ones, black, full scale, zero alpha and (in
    float) values above 1, negative, at and around the threshold and NaN."""
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    size = shape + (4,)
    if dtype == np.float32:
        px = rng.uniform(-0.25, 2.5, size).astype(np.float32)
        specials = np.array([0, 1, THRESHOLD, ABOVE_THRESHOLD, -THRESHOLD, np.nan, 1e-6, 65504],
                            np.float32)
    else:
        top = 255 if dtype == np.uint8 else full_scale
        px = rng.integers(0, top + 1, size).astype(dtype)
        dark = rng.random(shape) < 0.3
        px[dark] = rng.integers(0, 4, (int(dark.sum()), 4)).astype(dtype)
        specials = np.array([0, 1, top - 1, top], dtype)
    spots = rng.random(size) < 0.2
    px[spots] = rng.choice(specials, int(spots.sum()))
    return px
