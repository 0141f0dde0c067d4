#!/usr/bin/python3
"""Reads a PNG file with Pillow and tells its size and how much of it the isosurface covers.

usage: png_check.py FILE

Prints "WIDTH HEIGHT SHARE BOXWIDTH BOXHEIGHT": SHARE is the fraction of pixels in the
isosurface's amber (red and green above blue by 60 and 30, green above 0.55 of red, as
smearcube colours a positive lobe, seen through its translucency on white or over the model), the box the size of the
smallest rectangle that holds them all (0 0 when there are none). Exit status 0, or 1 when the file is not a
PNG image, 2 for a wrong command line.
"""
import sys

from PIL import Image


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        image = Image.open(argv[1])
        if image.format != "PNG":
            raise ValueError("not a PNG image: " + str(image.format))
        rgb = image.convert("RGB")
    except (OSError, ValueError) as e:
        print(e, file=sys.stderr)
        return 1
    width, height = rgb.size
    mask = rgb.point(lambda v: v)  # a copy to paint the mask into
    green = 0
    pixels = rgb.load()
    painted = mask.load()
    for y in range(height):
        for x in range(width):
            r, g, b = pixels[x, y]
            hit = r - b > 60 and g - b > 30 and g > 0.55 * r
            green += hit
            painted[x, y] = (255, 255, 255) if hit else (0, 0, 0)
    box = mask.getbbox()
    box_width, box_height = (box[2] - box[0], box[3] - box[1]) if box else (0, 0)
    print(width, height, "%.4f" % (green / (width * height)), box_width, box_height)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
