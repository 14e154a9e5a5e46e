"""fendri.remove_black against the core's scalar pass: every dtype, channel
order and 16-bit scale, in place, into a new array and into a given one, on
packed and strided arrays; the worked values; the refusals; threads."""
import re
from pathlib import Path

import numpy as np
import pytest

import fendri
from reference import ABOVE_THRESHOLD, THRESHOLD, assert_same, expected, sample

SOURCE = Path(__file__).resolve().parents[2]

# dtype, channel order, 16-bit full scale: each 16-bit scale in both orders,
# one of which the core has only through rearranged channels.
KINDS = [
    (np.uint8, 'rgba', 65535), (np.uint8, 'argb', 65535),
    (np.uint16, 'rgba', 65535), (np.uint16, 'argb', 32768),
    (np.uint16, 'rgba', 32768), (np.uint16, 'argb', 65535),
    (np.float32, 'rgba', 65535), (np.float32, 'argb', 65535),
]
SENTINEL = 7


def _framed(shape, src, view):
    parent = np.full(shape, SENTINEL, src.dtype)
    view(parent)[...] = src
    return parent, view


# Each form makes, from an image, a parent array and the view of it that
# holds the image; the parent's other bytes must come through untouched.
FORMS = {
    'packed': lambda src: (src.copy(), lambda p: p),
    'crop': lambda src: _framed((src.shape[0] + 4, src.shape[1] + 6, 4), src,
                                lambda p: p[2:-2, 3:-3]),
    'rows flipped': lambda src: (src[::-1].copy(), lambda p: p[::-1]),
    'columns flipped': lambda src: (src[:, ::-1].copy(), lambda p: p[:, ::-1]),
    'channels reversed': lambda src: (src[..., ::-1].copy(), lambda p: p[..., ::-1]),
    'four of six channels': lambda src: _framed(src.shape[:2] + (6,), src,
                                                lambda p: p[..., 1:5]),
    'planes': lambda src: (np.ascontiguousarray(np.moveaxis(src, 2, 0)),
                           lambda p: np.moveaxis(p, 0, 2)),
}


def _kind_id(kind):
    dtype, order, scale = kind
    return f'{np.dtype(dtype).name}-{order}' + (f'-{scale}' if dtype == np.uint16 else '')


def _with_view_set(parent, view, values):
    whole = parent.copy()
    view(whole)[...] = values
    return whole


@pytest.mark.parametrize('mode', ['in place', 'new array', 'given array'])
@pytest.mark.parametrize('form', FORMS)
@pytest.mark.parametrize('kind', KINDS, ids=_kind_id)
def test_matches_the_core(kind, form, mode):
    dtype, order, full_scale = kind
    src = sample(dtype, full_scale)
    want = expected(src, order, full_scale)
    parent, view = FORMS[form](src)
    before = parent.copy()
    pixels = view(parent)
    options = dict(order=order, full_scale=full_scale)
    if mode == 'in place':
        assert fendri.remove_black(pixels, pixels, **options) is pixels
        assert_same(parent, _with_view_set(before, view, want))
        return
    if mode == 'new array':
        result = fendri.remove_black(pixels, **options)
        assert result.flags.c_contiguous
        assert_same(result, want)
    else:
        out_parent, out_view = FORMS[form](np.zeros_like(src))
        out_before = out_parent.copy()
        out = out_view(out_parent)
        assert fendri.remove_black(pixels, out=out, **options) is out
        assert_same(out_parent, _with_view_set(out_before, out_view, want))
    assert_same(parent, before)


def f32(bits):
    return np.array([bits], np.uint32).view(np.float32)[0]


NAN = np.float32('nan')
# The README's and the module's worked values, (dtype, order, full scale,
# pixel, result), channels in the order given.
WORKED = [
    (np.uint8, 'argb', 65535, (128, 200, 100, 50), (100, 255, 128, 64)),
    (np.uint8, 'argb', 65535, (255, 255, 0, 0), (254, 255, 0, 0)),
    (np.uint8, 'argb', 65535, (255, 1, 0, 0), (0, 255, 0, 0)),
    (np.uint8, 'argb', 65535, (255, 128, 64, 0), (127, 255, 128, 0)),
    (np.uint8, 'argb', 65535, (255, 0, 0, 0), (0, 0, 0, 0)),
    (np.uint8, 'rgba', 65535, (200, 100, 50, 128), (255, 128, 64, 100)),
    (np.uint8, 'rgba', 65535, (255, 255, 255, 255), (255, 255, 255, 254)),
    (np.uint16, 'argb', 32768, (32768, 16384, 8192, 0), (16384, 32768, 16384, 0)),
    (np.uint16, 'argb', 32768, (1000, 3, 2, 1), (0, 32768, 21845, 10922)),
    (np.uint16, 'argb', 32768, (32768,) * 4, (32768,) * 4),
    (np.uint16, 'rgba', 32768, (16384, 8192, 0, 32768), (32768, 16384, 0, 16384)),
    (np.uint16, 'rgba', 65535, (65535,) * 4, (65535,) * 4),
    (np.uint16, 'rgba', 65535, (32768, 16384, 0, 65535), (65535, 32767, 0, 32768)),
    (np.float32, 'argb', 65535, (1, 0.5, 0.25, 0), (0.5, 1, 0.5, 0)),
    (np.float32, 'argb', 65535, (1, 0.3, 0.1, 0), (np.float32(0.3), 1, f32(0x3EAAAAAA), 0)),
    (np.float32, 'argb', 65535, (1, 2, 1, 0.5), (2, 1, 0.5, 0.25)),
    (np.float32, 'argb', 65535, (1, 0.000001, 0, 0), (np.float32(0.000001), 0, 0, 0)),
    (np.float32, 'argb', 65535, (0.5, -1, -2, -3), (-0.5, 0, 0, 0)),
    (np.float32, 'argb', 65535, (1, NAN, 0.5, 0.2), (NAN, 0, 0, 0)),
    (np.float32, 'argb', 65535, (1, 0.5, NAN, 0.2), (0.5, 1, NAN, np.float32(0.4))),
    (np.float32, 'rgba', 65535, (0.5, 0.25, 0, 1), (1, 0.5, 0, 0.5)),
    (np.float32, 'rgba', 65535, (THRESHOLD, 0, 0, 1), (0, 0, 0, THRESHOLD)),
    (np.float32, 'rgba', 65535, (ABOVE_THRESHOLD, 0, 0, 1), (1, 0, 0, ABOVE_THRESHOLD)),
]


@pytest.mark.parametrize('dtype,order,full_scale,pixel,result', WORKED)
def test_worked_values(dtype, order, full_scale, pixel, result):
    pixels = np.array([[pixel]], dtype)
    got = fendri.remove_black(pixels, order=order, full_scale=full_scale)
    assert_same(got, np.array([[result]], dtype))


def _image(dtype=np.uint8, shape=(4, 5, 4)):
    return np.arange(np.prod(shape)).reshape(shape).astype(dtype)


def _read_only():
    a = _image()
    a.setflags(write=False)
    return a


def _sharing():
    base = _image(shape=(4, 4))
    return np.lib.stride_tricks.as_strided(base, (4, 5, 4), (16, 4, 1), writeable=True)


# (pixels, keyword arguments, error, words of its message)
REFUSED = {
    'a list': (lambda: [[[0, 0, 0, 0]]], {}, TypeError, 'numpy.ndarray'),
    'float64': (lambda: _image(np.float64), {}, TypeError, 'float32'),
    'int16': (lambda: _image(np.int16), {}, TypeError, 'uint8, uint16 or float32'),
    'big-endian': (lambda: _image('>u2'), {}, TypeError, "machine's byte order"),
    'three channels': (lambda: _image(shape=(4, 5, 3)), {}, ValueError, '(height, width, 4)'),
    'two axes': (lambda: _image(shape=(4, 20)), {}, ValueError, '(height, width, 4)'),
    'read-only out': (_read_only, 'self', ValueError, 'read-only'),
    'out of another dtype': (_image, {'out': _image(np.uint16)}, TypeError, "pixels' dtype"),
    'out of another shape': (_image, {'out': _image(shape=(5, 4, 4))}, ValueError,
                             "pixels' shape"),
    'out sharing bytes': (_image, {'out': _sharing()}, ValueError, 'share memory'),
    'order': (_image, {'order': 'bgra'}, ValueError, "'rgba' or 'argb'"),
    'full scale': (_image, {'full_scale': 255}, ValueError, '65535 or 32768'),
    'no threads': (_image, {'threads': 0}, ValueError, '1 or more'),
}


@pytest.mark.parametrize('case', REFUSED)
def test_refusals(case):
    make, options, error, words = REFUSED[case]
    pixels = make()
    if options == 'self':
        options = {'out': pixels}
    arrays = [a for a in [pixels, options.get('out')] if isinstance(a, np.ndarray)]
    before = [a.copy() for a in arrays]
    with pytest.raises(error, match=re.escape(words)):
        fendri.remove_black(pixels, **options)
    for a, b in zip(arrays, before):
        np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize('shift', [1, -1], ids=['out ahead', 'out behind'])
def test_out_overlapping_pixels(shift):
    buffer = sample(np.uint8, shape=(38, 53))
    pixels, out = (buffer[1:], buffer[:-1]) if shift > 0 else (buffer[:-1], buffer[1:])
    want = expected(pixels.copy())
    fendri.remove_black(pixels, out=out)
    assert_same(out, want)


def test_read_only_pixels_into_a_new_array():
    pixels = sample(np.float32)
    pixels.setflags(write=False)
    assert_same(fendri.remove_black(pixels), expected(pixels))


@pytest.mark.parametrize('shape', [(0, 5, 4), (5, 0, 4), (1, 1, 4)])
def test_small_shapes(shape):
    pixels = np.full(shape, 200, np.uint8)
    assert_same(fendri.remove_black(pixels), expected(pixels))


@pytest.mark.parametrize('form', ['packed', 'four of six channels'])
@pytest.mark.parametrize('dtype', [np.uint8, np.uint16, np.float32])
def test_threads_give_the_bytes_of_one(dtype, form):
    # 512 rows of 1024: enough pixels for eight threads.
    parent, view = FORMS[form](sample(dtype, shape=(512, 1024), seed=3))
    pixels = view(parent)
    one = fendri.remove_black(pixels, threads=1)
    for threads in (2, 3, 8, None):
        assert_same(fendri.remove_black(pixels, threads=threads), one)


def test_version_is_the_identity_headers():
    header = (SOURCE / 'resources' / 'fendri_identity.h').read_text()
    parts = [re.search(rf'#define FENDRI_VERSION_{p} (\d+)L', header).group(1)
             for p in ('MAJOR', 'MINOR', 'BUGFIX')]
    assert fendri.__version__ == '.'.join(parts)
