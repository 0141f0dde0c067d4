#!/usr/bin/python3
"""Reads a cube file back with ASE and checks its grid and atoms.

usage: cube_check.py FILE NX NY NZ OX OY OZ H NATOMS

Checks that ASE finds NX x NY x NZ values (finite and not negative: a total density),
the first point at (OX, OY, OZ) bohr, points H bohr apart along x, y and z, and
NATOMS atoms with positive atomic numbers. ASE gives lengths in angstrom. Then prints
one line "Z X Y Z" per atom, the position in angstrom as ASE reads it, for the caller
to compare with the molecule. Exit status 0 when every check holds, 1 (with the failed
checks on standard error) when one does not, 2 for a wrong command line.
"""
import sys

import numpy as np
from ase.io.cube import read_cube, read_cube_data

BOHR = 0.52917721092  # angstrom


def main(argv):
    if len(argv) != 10:
        print(__doc__, file=sys.stderr)
        return 2
    path = argv[1]
    shape = tuple(int(v) for v in argv[2:5])
    origin = np.array([float(v) for v in argv[5:8]]) * BOHR
    step = float(argv[8]) * BOHR
    natoms = int(argv[9])

    data, atoms = read_cube_data(path)
    # read_cube_data leaves the origin out; read_cube has it.
    with open(path) as f:
        ase_origin = read_cube(f)["origin"]

    failures = []
    if data.shape != shape:
        failures.append(f"shape {data.shape}, expected {shape}")
    elif not np.all(np.isfinite(data)) or data.min() < 0.0:
        failures.append(f"values from {data.min()} to {data.max()}")
    if not np.allclose(ase_origin, origin, rtol=0.0, atol=2e-6):
        failures.append(f"origin {ase_origin} angstrom, expected {origin}")
    # ASE's cell holds the number of points times the axis vector of each direction.
    cell = np.array(atoms.cell)
    for i, n in enumerate(shape):
        axis = cell[i] / n
        expected = np.zeros(3)
        expected[i] = step
        if not np.allclose(axis, expected, rtol=0.0, atol=2e-6):
            failures.append(f"axis {i} {axis} angstrom, expected {expected}")
    if len(atoms) != natoms:
        failures.append(f"{len(atoms)} atoms, expected {natoms}")
    if np.any(atoms.numbers <= 0):
        failures.append(f"atomic numbers {list(atoms.numbers)}")

    for z, p in zip(atoms.numbers, atoms.positions):
        print(f"{z} {p[0]:.7f} {p[1]:.7f} {p[2]:.7f}")
    for f in failures:
        print(f"{path}: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
