#!/usr/bin/python3
"""Draws the pictures people look at and checks each by its own pixels.

usage: pictures_check.py SMEARCUBE DATA PENTACENE_XZ OUT_DIR

Runs smearcube --png on a spin density (triplet CH2), an unpaired and a spin density
(UHF p-benzyne), an FOD with O, Mo and Cl (MoOCl4), alanine's total density at
--isovalue auto and at a contour far beyond the atoms, and pentacene's FOD; the pictures stay in OUT_DIR to be looked at.
Exit status 0 when every check holds, 1 otherwise, 77 when the renderer is missing.
"""
import lzma
import os
import shutil
import subprocess
import sys

from PIL import Image

# The surface's colours and the element colours (Jmol's) the pictures must show.
AMBER, SKY = (235, 150, 0), (0, 160, 230)
ELEMENT = {"H": (255, 255, 255), "C": (144, 144, 144), "O": (255, 13, 13), "Cl": (31, 240, 31),
           "Mo": (84, 181, 181)}


def hue_like(p, c, tolerance):
    """Whether pixel p is colour c seen through the lighting: the same proportions."""
    if max(c) - min(c) < 30:  # a grey or white: any grey near its brightness or brighter
        return max(p) - min(p) < 18 and sum(p) > 3 * min(c) * 0.45
    scale = max(p) / max(c)
    if scale < 0.35:
        return False
    return all(abs(p[i] - c[i] * scale) <= tolerance for i in range(3))


def count(image, colour, tolerance=40):
    return sum(1 for p in image.getdata() if hue_like(p, colour, tolerance))


def coloured_on_border(image, band=8):
    """Pixels within `band` of the picture's edges that are not grey or white: a surface
    that touches the edge is cut off by it."""
    w, h = image.size
    px = image.load()
    rows = [y for y in range(h) if y < band or y >= h - band]
    cols = [x for x in range(w) if x < band or x >= w - band]
    edge = [(x, y) for x in range(w) for y in rows] + [(x, y) for y in range(band, h - band) for x in cols]
    return sum(1 for x, y in edge if max(px[x, y]) - min(px[x, y]) > 30)


def caption_cut(image, band=6):
    """Dark grey pixels of the caption's rows (the lowest 8 %) within `band` of the left
    or right edge: a caption running off the picture."""
    w, h = image.size
    px = image.load()
    return sum(1 for y in range(h - h * 8 // 100, h) for x in [*range(band), *range(w - band, w)]
               if max(px[x, y]) < 150 and max(px[x, y]) - min(px[x, y]) < 30)


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    smearcube, data, pentacene_xz, out = argv[1:]
    if not os.path.exists("/usr/share/java/JmolData.jar") or not shutil.which("java"):
        print("the renderer is missing", file=sys.stderr)
        return 77
    os.makedirs(out, exist_ok=True)
    pentacene = os.path.join(out, "pentacene.molden")
    with lzma.open(pentacene_xz) as src, open(pentacene, "wb") as dst:
        shutil.copyfileobj(src, dst)
    benzyne = os.path.join(data, "natural/psi4/p_benzyne_uhf.molden")
    # A name longer than the picture is wide: the caption shortens it.
    long_name = os.path.join(out, "triplet_methylene_" + "from_a_long_series_of_runs_" * 4 + "xtb.molden")
    shutil.copyfile(os.path.join(data, "molden/xtb/ch2_triplet/xtb.molden"), long_name)
    cases = [
        # name, arguments, colours that must be present
        ("ch2_spin", [os.path.join(data, "molden/xtb/ch2_triplet/xtb.molden"), "--unpaired", "2",
                      "--density", "spin"], ["surface+", "H", "C"]),
        ("long_name", [long_name, "--unpaired", "2", "--density", "spin", "--png-size", "480,360"],
         ["surface+", "H", "C"]),
        ("p_benzyne_unpaired", [benzyne, "--density", "unpaired"], ["surface+", "H", "C"]),
        ("p_benzyne_spin", [benzyne, "--density", "spin"], ["surface+", "surface-", "H", "C"]),
        ("mooocl4_fod", [os.path.join(data, "formats/fchk/gaussian_Mo4OCl4-sp.fchk"), "--fod"],
         ["surface+", "O", "Cl", "Mo"]),
        ("alanine_auto", [os.path.join(data, "molden/xtb/alanine/xtb.molden"), "--isovalue", "auto"],
         ["surface+", "H"]),
        # A grid and a contour wider than the atoms' room: framed by the surface.
        ("alanine_wide", [os.path.join(data, "molden/xtb/alanine/xtb.molden"), "--margin", "8", "--spacing", "0.3",
                          "--isovalue", "0.0003"], ["surface+", "H"]),
        ("pentacene_fod", [pentacene, "--fod"], ["surface+", "C", "H"]),
    ]
    failed = 0
    for name, args, present in cases:
        png = os.path.join(out, name + ".png")
        cube = os.path.join(out, name + ".cube")
        run = subprocess.run([smearcube, *args, "-o", cube, "--png=" + png, "-q"], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.exists(png):
            print(f"{name}: smearcube failed ({run.returncode}): {run.stderr}")
            failed += 1
            continue
        image = Image.open(png).convert("RGB")
        colours = {"surface+": AMBER, "surface-": SKY, **ELEMENT}
        for what in present:
            n = count(image, colours[what])
            if n < 200:
                print(f"{name}: {what} shows in {n} pixels, fewer than 200")
                failed += 1
        if coloured_on_border(image):
            print(f"{name}: coloured pixels on the picture's border: the frame cuts something off")
            failed += 1
        if caption_cut(image):
            print(f"{name}: the caption runs off the picture")
            failed += 1
        os.remove(cube)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
