#!/usr/bin/python3
"""Removes black from an OpenEXR image with OpenImageIO and fendri.

  exr_remove_black.py IN.exr OUT.exr

OpenEXR stores colour multiplied by alpha (associated). The stored colour is
the light over black, so it goes into the effect with full alpha, as the
fendri tool takes associated input; the result is written associated again:
the colour comes out as it was stored, and alpha becomes the light's
strength. Channels R, G, B (and A, if any) are read as float32; other
channels are left out.
"""
import sys

import numpy as np
import OpenImageIO as oiio

import fendri


def read_rgb(path):
    image = oiio.ImageInput.open(path)
    if image is None:
        sys.exit(f'{path}: {oiio.geterror()}')
    spec = image.spec()
    names = list(spec.channelnames)
    try:
        first = [names.index(c) for c in 'RGB']
    except ValueError:
        sys.exit(f'{path}: no R, G and B channels (it has {", ".join(names)})')
    pixels = image.read_image(format='float')
    image.close()
    if pixels is None:
        sys.exit(f'{path}: {oiio.geterror()}')
    return pixels[..., first], spec


def main(source, target):
    rgb, spec = read_rgb(source)
    rgba = np.empty(rgb.shape[:2] + (4,), np.float32)
    rgba[..., :3] = rgb
    rgba[..., 3] = 1.0
    fendri.remove_black(rgba, out=rgba)
    rgba[..., :3] *= rgba[..., 3:]
    out_spec = oiio.ImageSpec(spec.width, spec.height, 4, 'float')
    out_spec.channelnames = ('R', 'G', 'B', 'A')
    out_spec.attribute('compression', spec.get_string_attribute('compression', 'zip'))
    out = oiio.ImageOutput.create(target)
    if out is None or not out.open(target, out_spec) or not out.write_image(rgba) \
            or not out.close():
        sys.exit(f'{target}: {oiio.geterror()}')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
