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
    """The image's R, G and B as float32, and its header as the file has it."""
    image = oiio.ImageBuf(path)
    header = image.nativespec()
    if image.has_error:
        sys.exit(f'{path}: {image.geterror()}')
    names = list(header.channelnames)
    try:
        first = [names.index(c) for c in 'RGB']
    except ValueError:
        sys.exit(f'{path}: no R, G and B channels (it has {", ".join(names)})')
    pixels = image.get_pixels(oiio.FLOAT)
    if image.has_error or pixels is None:
        sys.exit(f'{path}: {image.geterror()}')
    return pixels[..., first], header


def main(source, target):
    rgb, header = read_rgb(source)
    rgba = np.empty(rgb.shape[:2] + (4,), np.float32)
    rgba[..., :3] = rgb
    rgba[..., 3] = 1.0
    fendri.remove_black(rgba, out=rgba)
    rgba[..., :3] *= rgba[..., 3:]
    layout = oiio.ImageSpec(header.width, header.height, 4, 'float')
    layout.channelnames = ('R', 'G', 'B', 'A')
    layout.attribute('compression', header.get_string_attribute('compression', 'zip'))
    out = oiio.ImageOutput.create(target)
    if out is None or not out.open(target, layout) or not out.write_image(rgba) \
            or not out.close():
        sys.exit(f'{target}: {oiio.geterror()}')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    main(sys.argv[1], sys.argv[2])
