"""smeartools: smearcube's analysis as a Python library.

N_FOD, per-atom populations, natural-orbital indices, the density on a grid as a NumPy
array and the HTML page, from the same C++ engine as the ``smearcube`` command::

    import smeartools
    r = smeartools.analyse("p-benzyne.molden", fod=5000)
    r.n_fod            # NFod(alpha=0.417..., beta=0.417..., total=0.834...)
    r.populations["total"]["loewdin"]   # one value per atom
    cube = r.cube(spacing=0.3)          # cube.values: (nx, ny, nz) array
    r                                   # in Jupyter: the page, inline

Every option of ``smearcube`` is a keyword of :func:`analyse` (``--partition becke`` is
``partition="becke"``, ``--force`` is ``force=True``); the numbers and the report are the
command line's. Errors raise :class:`Error` (a ``ValueError``) with ``file``, ``line``
and ``message``; a run's warnings go through :mod:`warnings` as :class:`SmearWarning`;
its notes stay on the result.
"""

from __future__ import annotations

import collections
import gzip
import html
import io
import json
import os
import tempfile
import warnings as _warnings

import numpy as np

from . import _core
from ._errors import Error, SmearWarning

__all__ = ["read", "analyse", "analyse_many", "Wavefunction", "Result", "Cube", "Error", "SmearWarning",
           "NFod", "NaturalOrbitals", "__version__"]
__version__ = _core.version

NFod = collections.namedtuple("NFod", "alpha beta total")
NFod.__doc__ = "N_FOD (or the density's orbital sum) per spin and in all."

NaturalOrbitals = collections.namedtuple("NaturalOrbitals",
                                         "occupations n_d n_u n_u_nl y0 y1 electrons source i_t i_d i_nd")
NaturalOrbitals.__doc__ = ("The natural orbitals of the file's density: occupations (descending), Takatsuka's "
                           "N_D, Head-Gordon's n_U and n_U,nl, the diradical characters y0 and y1 (None where "
                           "they mean nothing), the electron count, where the orbitals come from, and Matito's "
                           "correlation indices I_T, I_D (dynamic) and I_ND (nondynamic) of the natural spin "
                           "orbitals.")


def _threads(threads):
    return 0 if threads is None else int(threads)


def _source(source, format=None):
    """What the engine reads: a path (str or os.PathLike), (name, bytes) or a wavefunction."""
    if isinstance(source, Wavefunction):
        return source._w
    if isinstance(source, _core.Wavefunction):
        return source
    if isinstance(source, (str, os.PathLike)):
        return os.fspath(source)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return ("<bytes>", _text(bytes(source)))
    if hasattr(source, "read"):
        name = getattr(source, "name", None)
        data = source.read()
        if isinstance(data, str):
            raise TypeError("smeartools reads binary file objects: open the file with 'rb'")
        return (name if isinstance(name, str) else "<stream>", _text(data))
    raise TypeError(f"cannot read a {type(source).__name__}: give a path, bytes, a binary file object or a Wavefunction")


def _text(data):
    # gzip-compressed content is known by its first bytes, as for files.
    return gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data


class Wavefunction:
    """The atoms, basis and orbitals of one file, as the engine reads them.

    Arrays (NumPy): ``atomic_numbers`` (n,), ``positions`` (n, 3) in bohr,
    ``nuclear_charges`` (n,) (a pseudopotential's core taken off, 0 for a ghost),
    ``energies``, ``occupations`` and ``spins`` (0 alpha, 1 beta) per orbital, and
    ``coefficients`` (orbitals, basis functions): row k is orbital k over the basis
    functions in the order of ``shells``, each shell's functions in the molden order
    (Cartesian: xx, yy, zz, xy, xz, yz, ...; pure: m = 0, +1, -1, +2, -2, ...), for
    normalised contracted functions of normalised primitives, as molden files give them
    (after the repair of a producer's dialect). ``shells``: a list of dicts with
    ``atom`` (0-based), ``l``, ``pure``, ``exponents``, ``coefficients`` (of normalised
    primitives), ``first`` (its first function) and ``size``. Also ``symbols``,
    ``format``, ``producer``, ``title``, ``source``, ``basis_size``, and ``convention``
    (the producer's dialect the reading repaired, or "as written").
    """

    def __init__(self, core):
        self._w = core

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return getattr(self._w, name)

    def overlap(self):
        """The basis functions' overlap matrix S (analytic); the orbitals are orthonormal
        when C S C^T = 1 (C: ``coefficients``)."""
        return self._w.overlap()

    def __repr__(self):
        return (f"<smeartools.Wavefunction {self.source!r}: {self.format}, {len(self.symbols)} atoms, "
                f"{self.basis_size} functions, {len(self.energies)} orbitals>")

    @classmethod
    def from_arrays(cls, atomic_numbers, positions, shells, coefficients, energies, occupations, spins=None,
                    nuclear_charges=None, name="arrays", title="", has_energies=True):
        """A wavefunction from arrays, for orbitals another program holds (PySCF, IOData, cclib).

        ``positions`` in bohr; ``shells`` a list of dicts ``{"atom", "l", "pure",
        "exponents", "coefficients"}`` (``pure`` defaults to l >= 2; all shells of one l
        pure or all Cartesian); ``coefficients`` (orbitals, functions) in the convention
        of :class:`Wavefunction`; ``spins`` 0 (alpha) or 1 (beta) per orbital (default:
        all alpha, a restricted set); ``nuclear_charges`` default to the atomic numbers.
        The orbitals' orthonormality is checked when they are analysed, as for files.
        """
        shells = [dict(s, exponents=[float(x) for x in s["exponents"]],
                       coefficients=[float(x) for x in s["coefficients"]]) for s in shells]
        core = _core.from_arrays(
            [int(z) for z in atomic_numbers], np.asarray(positions, dtype=float),
            [] if nuclear_charges is None else [float(q) for q in nuclear_charges], shells,
            np.asarray(coefficients, dtype=float), [float(e) for e in energies], [float(o) for o in occupations],
            [] if spins is None else [int(s) for s in spins], str(name), str(title), bool(has_energies))
        return cls(core)


def read(source, format=None, threads=None, convention=None, force=False):
    """Reads an orbital file (molden, fchk, wfx, wfn; gzip-compressed too) into a :class:`Wavefunction`.

    ``source``: a path, ``bytes`` or a binary file object. The format is known from the
    content; ``format``, when given, must be the one found (else :class:`Error`). As the
    command line does, a file written in a producer's dialect is turned into the
    textbook conventions (``convention`` names the repair; ``convention="NAME"`` reads it
    under that one), and a file whose orbitals are orthonormal under no convention is
    refused unless ``force=True``: the arrays are then those :meth:`Wavefunction.from_arrays`
    takes.
    """
    words = (["--convention", str(convention)] if convention else []) + (["--force"] if force else [])
    s = _source(source)
    if isinstance(s, str):
        w = _core.read_path(s, words, _threads(threads))
    elif isinstance(s, tuple):
        w = _core.read_text(s[1], s[0], words)
    else:
        w = s
    if format is not None and w.format != format:
        raise Error(f"{w.source}: is a {w.format} file, not {format}", w.source, 0,
                    f"is a {w.format} file, not {format}")
    return Wavefunction(w)


# --- options ---------------------------------------------------------------------------

_ROWS = {long[2:].replace("-", "_"): (short, long, arg, text) for short, long, arg, text in _core.option_rows()}
# Options of the command line that concern its outputs or its console, not a result.
_NOT_KEYWORDS = {"output", "png", "png_size", "png_timeout", "html", "json", "quiet", "errors_only", "large", "no_cube",
                 "write_molden", "timings", "help", "version"}


def _words(fod=None, functional=None, density="fod", partition=None, electrons=None, charge=None, unpaired=None,
           threads=None, **options):
    """The command-line words of a call's keywords."""
    words = []
    if fod is True:
        words.append("--fod")
    elif isinstance(fod, (tuple, list)):
        if len(fod) != 3:
            raise TypeError("fod takes T, (T1, T2, STEP) or True")
        words += ["--fod", ":".join(format(float(t), "g") for t in fod)]
    elif fod is not None and fod is not False:
        words += ["--fod", format(float(fod), "g")]
    if functional is not None:
        words += ["--functional", str(functional)]
    if density not in (None, "fod"):
        words += ["--density", str(density)]
    if partition is not None:
        words += ["--partition", partition if isinstance(partition, str) else ",".join(partition)]
    for key, value in (("electrons", electrons), ("charge", charge), ("unpaired", unpaired)):
        if value is not None:
            words += ["--" + key, str(int(value))]
    if threads is not None:
        words += ["--threads", str(int(threads))]
    for key, value in options.items():
        if key not in _ROWS or key in _NOT_KEYWORDS:
            raise TypeError(f"analyse() got an unexpected keyword argument {key!r}")
        long = _ROWS[key][1]
        if value is True:
            words.append(long)
        elif value is False or value is None:
            continue
        elif isinstance(value, (tuple, list)):
            words += [long, ",".join(str(v) for v in value)]
        else:
            words += [long, str(value)]
    return words


def _options_help():
    lines = []
    for key, (short, long, arg, text) in _ROWS.items():
        if key in _NOT_KEYWORDS:
            continue
        first, *rest = text.split("\n")
        lines.append(f"    {key}{'=' + arg if arg else '=True'}  ({long})")
        lines.append(f"        {first}")
        lines += [f"        {r.strip()}" for r in rest]
    return "\n".join(lines)


# --- results ---------------------------------------------------------------------------

class Cube:
    """The density of a run on a regular grid.

    ``values``: a C-ordered (nx, ny, nz) NumPy array (e/bohr^3), point (i, j, k) at
    ``origin + i axes[0] + j axes[1] + k axes[2]`` (bohr); ``atomic_numbers`` and
    ``positions`` of the atoms; ``integral`` (the values' sum times the volume element).
    ``write(path)`` writes the Gaussian cube file the command line writes, byte for byte.
    """

    def __init__(self, core, wavefunction):
        self._c = core
        self.values = core.values
        self.origin = core.origin
        self.axes = core.axes
        self.integral = core.integral
        self.volume_element = core.volume_element
        self.title = core.title
        self.atomic_numbers = wavefunction.atomic_numbers
        self.positions = wavefunction.positions

    def write(self, path):
        """Writes the cube file (whole or not at all: a half-written file never replaces one)."""
        self._c.write(os.fspath(path))
        return path

    def __repr__(self):
        return f"<smeartools.Cube {self.values.shape}, integral {self.integral:.6f}>"


_ORBITAL_DTYPE = np.dtype([("spin", "U5"), ("index", "i8"), ("energy", "f8"), ("occupation", "f8"), ("weight", "f8")])


class Result:
    """One run: ``report`` (the dict ``smearcube --json`` prints, the same keys and numbers),
    ``n_fod``, ``populations``, ``fragments``, ``natural_orbitals``, ``orbitals``, ``warnings``, ``notes``,
    ``text`` (the command line's report); ``cube()``, ``density_at()``, ``page()``, ``png()``.
    """

    def __init__(self, core, threads=None):
        self._r = core
        self._threads = threads
        self._report = None
        self.warnings = list(core.warnings)
        self.notes = list(core.notes)
        self._page_cube = None

    @property
    def report(self):
        """The JSON report as a dict (made when first asked for)."""
        if self._report is None:
            self._report = json.loads(self._r.json)
        return self._report

    @property
    def text(self):
        """The command line's text report."""
        return self._r.text

    def __repr__(self):
        n = self.n_fod
        return f"<smeartools.Result {self.report['input']!r}: N_FOD {n.total:.6f} (alpha {n.alpha:.6f}, beta {n.beta:.6f})>"

    @property
    def wavefunction(self):
        """The orbitals as analysed (after the repair), their weights as ``occupations``."""
        return Wavefunction(self._r.wavefunction)

    @property
    def n_fod(self):
        """N_FOD per spin and in all (the orbital sum of the density when it is no FOD)."""
        return NFod(*self._r.spin_sums)

    @property
    def populations(self):
        """Per density ("total", "alpha", "beta", ..., and "spin", alpha - beta, with beta
        orbitals): a dict of NumPy arrays, one value per atom: ``mulliken``, ``loewdin`` (None
        when left out), ``becke`` (None unless ``partition="becke"``), ``mbis`` (None without
        ``partition="mbis"``; the fit's charges are ``report["mbis"]``), and ``symbols``."""
        out = {}
        spin = self.report.get("spin_populations")
        for p in self.report["populations"] + ([spin] if spin else []):
            atoms = p["atoms"]
            entry = {"symbols": [a["symbol"] for a in atoms],
                     "mulliken": np.array([a["mulliken"] for a in atoms], dtype=float)}
            for key in ("loewdin", "becke", "mbis"):
                values = [a.get(key) for a in atoms]
                entry[key] = None if any(v is None for v in values) else np.array(values, dtype=float)
            out[p["density"]] = entry
        return out

    @property
    def natural_orbitals(self):
        """The natural orbitals' occupations and indices (None when the run has none)."""
        n = self.report.get("natural_orbitals")
        if not n:
            return None
        y = n.get("y") or {}
        if isinstance(y, list):
            y0, y1 = (y + [None, None])[:2]
        else:
            y0, y1 = y.get("y0"), y.get("y1")
        return NaturalOrbitals(np.array(n["occupations"], dtype=float), n["n_d"], n["n_u"], n["n_u_nl"], y0, y1,
                               n["electrons"], n["source"], n.get("i_t"), n.get("i_d"), n.get("i_nd"))

    @property
    def fragments(self):
        """Per fragment of ``fragments="1-6:7-12"`` (by name, in order): ``atoms`` (a NumPy
        array of indices from 1) and each partition's sums by density, ``mulliken``,
        ``loewdin``, ``becke``, ``mbis`` (a dict such as ``{"total": ..., "alpha": ...}``,
        or None for a partition the run has not). Empty without fragments."""
        out = {}
        for f in self.report.get("fragments") or []:
            entry = {"atoms": np.array(f["atoms"], dtype=int)}
            for key in ("mulliken", "loewdin", "becke", "mbis"):
                entry[key] = f.get(key)
            out[f["name"]] = entry
        return out

    @property
    def orbitals(self):
        """Every orbital as a structured array: spin, index (from 1, per spin, file order),
        energy (NaN where the file gives none), occupation, weight."""
        rows = [(o["spin"], o["index"], np.nan if o["energy"] is None else o["energy"], o["occupation"], o["weight"])
                for o in self.report["orbitals"]]
        return np.array(rows, dtype=_ORBITAL_DTYPE)

    def cube(self, spacing=None, margin=None, points=None, origin=None, step=None, like=None, threads=None):
        """The density on a grid: by ``spacing`` and ``margin`` (bohr; defaults 0.2 and 6.0),
        by ``origin``, ``step`` and ``points`` (an explicit grid), or ``like`` an existing
        cube file. Ctrl-C stops it within a moment (KeyboardInterrupt)."""
        words = []
        for key, value in (("spacing", spacing), ("margin", margin), ("step", step), ("like", like)):
            if value is not None:
                words += ["--" + key, os.fspath(value) if key == "like" else format(float(value), ".17g")]
        for key, value in (("origin", origin), ("points", points)):
            if value is not None:
                words += ["--" + key, ",".join(format(float(v), ".17g") if key == "origin" else str(int(v)) for v in value)]
        core = self._r.cube(words, _threads(self._threads if threads is None else threads))
        return Cube(core, self.wavefunction)

    def density_at(self, points):
        """The density at an (n, 3) array of points in bohr."""
        return self._r.density_at(np.asarray(points, dtype=float).reshape(-1, 3))

    def page(self, cube=None):
        """The HTML page of the run (self-contained, no network), with the 3D view of
        ``cube`` (default: the run's grid, computed once and kept)."""
        if cube is False:
            return self._r.page(None)
        if cube is None:
            if self._page_cube is None:
                self._page_cube = self.cube()
            cube = self._page_cube
        return self._r.page(cube._c)

    def _repr_html_(self):
        # In an iframe of its own, so that the page's script and styles stay apart from
        # the notebook's.
        return ('<iframe style="width:100%;height:900px;border:0" sandbox="allow-scripts" srcdoc="'
                + html.escape(self.page(), quote=True) + '"></iframe>')

    def png(self, path, cube=None):
        """Draws the picture (Jmol's renderer, as ``--png``) into ``path``; returns it."""
        if cube is None:
            cube = self._page_cube if self._page_cube is not None else self.cube()
        with tempfile.TemporaryDirectory(prefix="smeartools-") as tmp:
            errors, warns = self._r.png(cube._c, os.fspath(path), os.path.join(tmp, "density.cube"))
        for w in warns:
            _warnings.warn(f"{self.report['input']}: {w}", SmearWarning, stacklevel=2)
        if errors:
            raise Error(errors[0], os.fspath(path), 0, errors[0])
        return path


def _warn(result):
    for w in result.warnings:
        _warnings.warn(f"{result._r.input}: {w}", SmearWarning, stacklevel=3)


def analyse(source, fod=None, functional=None, density="fod", partition=None, electrons=None, charge=None,
            unpaired=None, threads=None, **options):
    s = _source(source)
    name = s if isinstance(s, str) else s[0] if isinstance(s, tuple) else s.source
    words = _words(fod, functional, density, partition, electrons, charge, unpaired, threads, **options)
    result = Result(_core.analyse(s, words + ["--", name]), threads)
    _warn(result)
    return result


def analyse_many(sources, fod=None, functional=None, density="fod", partition=None, electrons=None, charge=None,
                 unpaired=None, threads=None, errors="raise", **options):
    """:func:`analyse` over many sources side by side on ``threads`` threads (default:
    every core), as the command line runs many files; the results in input order. A
    source that fails raises its :class:`Error` once all have run (``errors="raise"``),
    or stands in the list as its Error (``errors="return"``)."""
    if errors not in ("raise", "return"):
        raise ValueError("errors is 'raise' or 'return'")
    words = _words(fod, functional, density, partition, electrons, charge, unpaired, None, **options)
    out = []
    for r in _core.analyse_many([_source(s) for s in sources], words, _threads(threads)):
        if isinstance(r, Error):
            out.append(r)
            continue
        result = Result(r, threads)
        _warn(result)
        out.append(result)
    if errors == "raise":
        for r in out:
            if isinstance(r, Error):
                raise r
    return out


analyse.__doc__ = f"""Analyses one source as ``smearcube --no-cube`` does; returns a :class:`Result`.

``source``: a path, ``bytes``, a binary file object (``.gz`` too) or a :class:`Wavefunction`.
``fod``: ``True`` (the temperature of the file's functional, else 5000 K), a temperature
in K, or ``(T1, T2, STEP)`` for a scan; ``functional``: the temperature of a functional;
``density``: ``"fod"`` (the density of the weights, FOD or total) or a kind of
``--density``; ``partition``: ``"becke"``, ``"mbis"`` or ``"becke,mbis"`` (or a list); ``electrons``, ``charge``, ``unpaired``: as
their options; ``threads``: the thread budget (``-j``; default every core).

Every option of the command line that shapes a result is a keyword (dashes as
underscores; a flag takes ``True``):

{_options_help()}
"""
