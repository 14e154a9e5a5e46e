"""fendri in Blender, a real Python host: a float image's pixels, taken with
foreach_get into numpy, through the module in place and written back with
foreach_set, are what the core's float pass makes of what Blender handed
over, bit for bit.

  blender -b --factory-startup --python-exit-code 1 --python blender_check.py -- \
      MODULE_DIR REFERENCE_LIBRARY
"""
import os
import sys

import bpy
import numpy as np

module_dir, reference_library = sys.argv[sys.argv.index('--') + 1:]
sys.path[:0] = [module_dir, os.path.dirname(os.path.abspath(__file__))]

import fendri  # noqa: E402
from reference import assert_same, expected, sample  # noqa: E402

WIDTH, HEIGHT = 67, 43


def pixels_of(image):
    flat = np.empty(WIDTH * HEIGHT * 4, np.float32)
    image.pixels.foreach_get(flat)
    return flat.reshape(HEIGHT, WIDTH, 4)


image = bpy.data.images.new('fendri_check', WIDTH, HEIGHT, alpha=True, float_buffer=True)
image.pixels.foreach_set(sample(np.float32, shape=(HEIGHT, WIDTH)).ravel())
pixels = pixels_of(image)
handed = pixels.copy()
fendri.remove_black(pixels, out=pixels)
image.pixels.foreach_set(pixels.ravel())
assert_same(pixels_of(image), expected(handed, library=reference_library))
print(f'fendri in Blender: {WIDTH * HEIGHT} pixels bit for bit')
