"""The OpenImageIO example: an OpenEXR through the effect, its colour taken
as the light over black, written back associated."""
import subprocess
import sys
from pathlib import Path

import numpy as np
import OpenImageIO as oiio
import pytest

from reference import assert_same, expected, sample

EXAMPLE = Path(__file__).resolve().parents[2] / 'python' / 'examples' / 'exr_remove_black.py'


def write_exr(path, pixels, names):
    layout = oiio.ImageSpec(pixels.shape[1], pixels.shape[0], pixels.shape[2], 'float')
    layout.channelnames = names
    out = oiio.ImageOutput.create(str(path))
    assert out.open(str(path), layout) and out.write_image(pixels) and out.close()


def read_exr(path):
    image = oiio.ImageBuf(str(path))
    names, pixels = image.nativespec().channelnames, image.get_pixels(oiio.FLOAT)
    assert not image.has_error, image.geterror()
    return names, pixels


@pytest.mark.parametrize('names', [('R', 'G', 'B', 'A'), ('R', 'G', 'B'), ('A', 'B', 'G', 'R')])
def test_exr_example(tmp_path, names):
    stored = sample(np.float32, shape=(19, 23), seed=5)
    channel = {'R': stored[..., 0], 'G': stored[..., 1], 'B': stored[..., 2], 'A': stored[..., 3]}
    write_exr(tmp_path / 'in.exr', np.stack([channel[n] for n in names], axis=-1), names)
    subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path / 'in.exr'),
                    str(tmp_path / 'out.exr')], check=True)

    light = stored.copy()
    light[..., 3] = 1
    want = expected(light)
    want[..., :3] *= want[..., 3:]
    got_names, got = read_exr(tmp_path / 'out.exr')
    assert got_names == ('R', 'G', 'B', 'A')
    assert_same(got, want)
