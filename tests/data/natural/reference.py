#!/usr/bin/python3
"""Natural occupations and static-correlation indices of molden files, with numpy alone.

Written apart from smearcube's C++ code (its own molden parser, basis normalisation and
overlap), to give the tests figures to compare with:

  /usr/bin/python3 reference.py *.molden > reference.txt

For each file: the natural occupations (descending), how they were found (a file of one set
of orbitals: its occupations, checked for being natural orbitals; two sets: eigenvalues of
S^1/2 (Pa + Pb) S^1/2), and
  N_D     = sum n (2 - n)                         (Takatsuka, Fueno, Yamaguchi 1978)
  n_U     = sum min(n, 2 - n)                     (Head-Gordon 2003)
  n_U,nl  = sum n^2 (2 - n)^2                     (Head-Gordon 2003)
  y_i     = 1 - 2 T_i / (1 + T_i^2), T_i = (n_HONO-i - n_LUNO+i) / 2   (Yamaguchi)
with HONO the floor(N/2)-th natural orbital in descending order, N the rounded occupation sum;
and from the occupations m (0 ... 1) of the natural spin orbitals (Ramos-Cordoba, Salvador,
Matito 2016; eigenvalues of S^1/2 Pa S^1/2 and S^1/2 Pb S^1/2, or of one set n/2 per spin,
or, for occupations 0, 1 and 2 alone, a determinant's full and empty spin orbitals; of two sets,
those within k e of 0 or 1 taken as 0 or 1, k a spin's occupied orbitals, e = max |C^T S C - 1|:
the eigenvalues of k orbitals orthonormal within e are within k e of 1)
  I_ND    = 1/2 sum m (1 - m)
  I_D     = 1/4 sum [sqrt(m (1 - m)) - 2 m (1 - m)]
  I_T     = 1/4 sum sqrt(m (1 - m))
Shells: s, p, d (Cartesian or spherical), enough for the files here.
"""
import math
import sys

import numpy as np

ANGSTROM = 1.0 / 0.52917721092  # bohr per Angstrom


def read_molden(path):
    atoms, shells, orbitals = [], [], []
    flags = set()
    section = None
    unit = 1.0
    current = None
    lines = open(path).read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        s = line.strip()
        if not s:
            continue
        if s.startswith('['):
            name = s[1:s.index(']')].lower()
            section = name
            if name == 'atoms':
                unit = ANGSTROM if 'ang' in s.lower() else 1.0
            if name in ('5d', '5d7f', '5d10f', '7f', '9g'):
                flags.add(name)
            continue
        words = s.split()
        if section == 'atoms':
            atoms.append((int(words[2]), np.array([float(w) for w in words[3:6]]) * unit))
        elif section == 'gto':
            # an atom's block: its index, then shells until a blank line
            centre = int(words[0]) - 1
            while i < len(lines) and lines[i].strip():
                head = lines[i].split()
                i += 1
                letter, count = head[0].lower(), int(head[1])
                prims = []
                for _ in range(count):
                    e, c = (float(w.replace('D', 'E').replace('d', 'e')) for w in lines[i].split()[:2])
                    prims.append((e, c))
                    i += 1
                shells.append((centre, 'spdf'.index(letter), prims))
        elif section == 'mo':
            if '=' in s:
                key, value = (t.strip() for t in s.split('=', 1))
                key = key.lower()
                if key == 'sym' or current is None or current['coefficients']:
                    if current is not None and current['coefficients']:
                        orbitals.append(current)
                        current = None
                    if current is None:
                        current = {'spin': 'alpha', 'occupation': 0.0, 'energy': 0.0, 'coefficients': {}}
                if key == 'spin':
                    current['spin'] = value.lower()
                elif key == 'occup':
                    current['occupation'] = float(value)
                elif key == 'ene':
                    current['energy'] = float(value)
            else:
                current['coefficients'][int(words[0]) - 1] = float(words[1])
    if current is not None:
        orbitals.append(current)
    spherical = {2: bool(flags & {'5d', '5d7f', '5d10f'}), 3: bool(flags & {'5d7f', '7f'})}
    return atoms, shells, spherical, orbitals


def cartesian_powers(l):
    # molden order
    return {0: [(0, 0, 0)], 1: [(1, 0, 0), (0, 1, 0), (0, 0, 1)],
            2: [(2, 0, 0), (0, 2, 0), (0, 0, 2), (1, 1, 0), (1, 0, 1), (0, 1, 1)]}[l]


def spherical_d():
    # rows: d0, d+1, d-1, d+2, d-2 over xx yy zz xy xz yz (unnormalised; normalised later)
    return np.array([[-1, -1, 2, 0, 0, 0], [0, 0, 0, 0, 1, 0], [0, 0, 0, 0, 0, 1],
                     [1, -1, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0]], dtype=float)


def overlap_1d(i, j, a, b, xa, xb):
    p = a + b
    xp = (a * xa + b * xb) / p
    s = np.zeros((i + 2, j + 2))
    s[0, 0] = math.sqrt(math.pi / p) * math.exp(-a * b / p * (xa - xb) ** 2)
    for m in range(i + 1):
        for n in range(j + 1):
            if m == 0 and n == 0:
                continue
            if m > 0:
                v = (xp - xa) * s[m - 1, n]
                if m > 1:
                    v += (m - 1) / (2 * p) * s[m - 2, n]
                if n > 0:
                    v += n / (2 * p) * s[m - 1, n - 1]
            else:
                v = (xp - xb) * s[m, n - 1]
                if n > 1:
                    v += (n - 1) / (2 * p) * s[m, n - 2]
            s[m, n] = v
    return s[i, j]


def primitive_norm(a, powers):
    l = sum(powers)
    dfact = 1.0
    for k in powers:
        dfact *= math.prod(range(2 * k - 1, 0, -2)) if k > 0 else 1.0
    return (2 * a / math.pi) ** 0.75 * (4 * a) ** (l / 2) / math.sqrt(dfact)


def basis_functions(atoms, shells, spherical):
    """Each function as a list of (coefficient, exponent, powers, centre) Cartesian primitives."""
    functions = []
    for centre, l, prims in shells:
        pos = atoms[centre][1]
        # the primitives are normalised as x^l (the axis-aligned component)
        axis = (l, 0, 0)
        cart = []
        for powers in cartesian_powers(l):
            cart.append([(c * primitive_norm(e, axis), e, powers, pos) for e, c in prims])
        if l == 2 and spherical[2]:
            for row in spherical_d():
                f = []
                for w, comp in zip(row, cart):
                    if w != 0:
                        f += [(w * c, e, p, r) for c, e, p, r in comp]
                functions.append(f)
        else:
            functions += cart
    return functions


def overlap(functions):
    def prim_overlap(p, q):
        _, a, pa, ra = p
        _, b, pb, rb = q
        return np.prod([overlap_1d(pa[d], pb[d], a, b, ra[d], rb[d]) for d in range(3)])

    n = len(functions)
    raw = np.zeros((n, n))
    for i in range(n):
        for j in range(i, n):
            v = sum(p[0] * q[0] * prim_overlap(p, q) for p in functions[i] for q in functions[j])
            raw[i, j] = raw[j, i] = v
    # every function (Cartesian component or spherical function) to unit norm
    d = 1.0 / np.sqrt(np.diag(raw))
    return raw * np.outer(d, d)


def coefficient_matrix(orbitals, n):
    c = np.zeros((n, len(orbitals)))
    for k, o in enumerate(orbitals):
        for i, v in o['coefficients'].items():
            c[i, k] = v
    return c


def indices(n):
    n = np.sort(n)[::-1]
    electrons = int(round(n.sum()))
    nd = float(np.sum(n * (2 - n)))
    nu = float(np.sum(np.minimum(n, 2 - n)))
    nunl = float(np.sum(n ** 2 * (2 - n) ** 2))
    homo = electrons // 2 - 1  # zero-based
    ys = []
    for i in range(2):
        h, l = homo - i, homo + 1 + i
        if h < 0 or l >= len(n):
            ys.append(None)
            continue
        t = (n[h] - n[l]) / 2
        ys.append(1 - 2 * t / (1 + t * t))
    return n, electrons, nd, nu, nunl, ys


def matito(m, noise=0.0):
    m = np.asarray(m, dtype=float)
    f = m * (1 - m)
    off = max(noise, 1e-10)
    f[(m < off) | (m > 1 - off)] = 0.0
    return 0.5 * f.sum(), 0.25 * (np.sqrt(f) - 2 * f).sum(), 0.25 * np.sqrt(f).sum()


def analyse(path):
    atoms, shells, spherical, orbitals = read_molden(path)
    functions = basis_functions(atoms, shells, spherical)
    s = overlap(functions)
    nbf = len(functions)
    alpha = [o for o in orbitals if o['spin'] == 'alpha']
    beta = [o for o in orbitals if o['spin'] == 'beta']
    ca = coefficient_matrix(alpha, nbf)
    orth = np.abs(ca.T @ s @ ca - np.eye(len(alpha))).max()
    print(f'file {path}')
    print(f'functions {nbf}')
    if not beta:
        occ = np.array([o['occupation'] for o in alpha])
        p = ca @ np.diag(occ) @ ca.T
        d = ca.T @ s @ p @ s @ ca
        off = np.abs(d - np.diag(np.diag(d))).max()
        closed = bool(np.all((occ == 0) | (occ == 2)))
        source = 'closed shell' if closed else 'file'
        print(f'orthonormality {orth:.3e}')
        print(f'off_diagonal {off:.3e}')
        nat = occ
        if np.all((occ == 0) | (occ == 1) | (occ == 2)):
            spin = np.concatenate([np.minimum(occ, 1), occ - np.minimum(occ, 1)])
        else:
            spin = np.concatenate([occ / 2, occ / 2])
        noise = 0.0
    else:
        cb = coefficient_matrix(beta, nbf)
        orth = max(orth, np.abs(cb.T @ s @ cb - np.eye(len(beta))).max())
        pa = ca @ np.diag([o['occupation'] for o in alpha]) @ ca.T
        pb = cb @ np.diag([o['occupation'] for o in beta]) @ cb.T
        w, v = np.linalg.eigh(s)
        root = v @ np.diag(np.sqrt(w)) @ v.T
        nat = np.linalg.eigvalsh(root @ (pa + pb) @ root)
        spin = np.concatenate([np.linalg.eigvalsh(root @ pa @ root), np.linalg.eigvalsh(root @ pb @ root)])
        # the same from the completeness of the alpha orbitals (S = (Ca Ca^T)^-1), no integrals
        if ca.shape[1] == nbf:
            s2 = np.linalg.inv(ca @ ca.T)
            w2, v2 = np.linalg.eigh(s2)
            root2 = v2 @ np.diag(np.sqrt(w2)) @ v2.T
            nat2 = np.linalg.eigvalsh(root2 @ (pa + pb) @ root2)
            print(f'completeness_check {np.abs(np.sort(nat) - np.sort(nat2)).max():.3e}')
        source = 'unrestricted density'
        print(f'orthonormality {orth:.3e}')
        noise = orth * max(sum(o['occupation'] > 1e-12 for o in orbs) for orbs in (alpha, beta))
    n, electrons, nd, nu, nunl, ys = indices(nat)
    print(f'source {source}')
    print(f'electrons {electrons}')
    print('occupations ' + ' '.join(f'{x:.10f}' for x in n))
    print(f'n_d {nd:.10f}')
    print(f'n_u {nu:.10f}')
    print(f'n_u_nl {nunl:.10f}')
    print('y ' + ' '.join('null' if y is None else f'{y:.10f}' for y in ys))
    i_nd, i_d, i_t = matito(spin, noise)
    print(f'i_nd {i_nd:.10f}')
    print(f'i_d {i_d:.10f}')
    print(f'i_t {i_t:.10f}')
    print()


def main():
    for path in sys.argv[1:]:
        analyse(path)


if __name__ == '__main__':
    main()
