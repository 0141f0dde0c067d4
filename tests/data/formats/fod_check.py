#!/usr/bin/env python3
"""N_FOD of an fchk file at a temperature, from its orbital energies and electron
counts alone (standard library only), as a second computation beside smearcube's:

    fod_check.py FILE.fchk T

For each spin: Fermi-Dirac occupations f_i = 1 / (1 + exp((e_i - mu) / kT)) with mu
found by bisection so that they add up to the spin's electrons; the FOD weight of an
orbital below mu is 1 - f_i, above it f_i. Prints N_FOD per spin and in total."""
import math
import sys

# hartree per kelvin: the value the tools use (the single-precision 3.1668085e-6)
K_B = 3.1668084830016596e-06


def records(path):
    with open(path) as f:
        lines = f.read().splitlines()
    out, i = {}, 2
    while i < len(lines):
        line = lines[i]
        name, rest = line[:40].strip(), line[40:].split()
        i += 1
        if len(rest) >= 3 and rest[1] == "N=":
            n, kind, values = int(rest[2]), rest[0], []
            while len(values) < n and kind in "IR":
                values += lines[i].split()
                i += 1
            if kind in "CL":
                i += -(-n // (5 if kind == "C" else 72))
            out[name] = [float(v) for v in values]
        elif rest:
            out[name] = rest[1:]
    return out


def n_fod(energies, electrons, kt):
    def total(mu):
        return sum(1.0 / (1.0 + math.exp(min((e - mu) / kt, 700.0))) for e in energies)
    lo, hi = min(energies) - 1.0, max(energies) + 1.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if total(mid) < electrons:
            lo = mid
        else:
            hi = mid
    mu = 0.5 * (lo + hi)
    f = [1.0 / (1.0 + math.exp(min((e - mu) / kt, 700.0))) for e in energies]
    return sum(1.0 - fi if e < mu else fi for e, fi in zip(energies, f))


def main():
    r = records(sys.argv[1])
    kt = K_B * float(sys.argv[2])
    a = n_fod(r["Alpha Orbital Energies"], int(r["Number of alpha electrons"][0]), kt)
    b = n_fod(r.get("Beta Orbital Energies", r["Alpha Orbital Energies"]), int(r["Number of beta electrons"][0]), kt)
    print(f"alpha {a:.12f}\nbeta {b:.12f}\ntotal {a + b:.12f}")


main()
