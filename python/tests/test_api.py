"""smeartools' API: sources, arrays in and out, errors and warnings, many files, the page."""

import gzip
import io
import math
import os
import re
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import smeartools
from conftest import ROOT, cli, comparable

FCHK = ROOT / "tests" / "data" / "formats" / "fchk" / "gaussian_h2o_sto3g.fchk"


def test_a_file_reads_alike_from_a_path_bytes_a_file_object_and_gzip(pbenzyne):
    data = pbenzyne.read_bytes()
    ways = [smeartools.read(pbenzyne), smeartools.read(str(pbenzyne)), smeartools.read(data),
            smeartools.read(io.BytesIO(gzip.compress(data))), smeartools.read(open(pbenzyne, "rb"))]
    for w in ways:
        assert w.format == "molden"
        assert list(w.atomic_numbers) == [6] * 6 + [1] * 4
        assert w.positions.shape == (10, 3)
        assert w.coefficients.shape == (28, w.basis_size)
        np.testing.assert_array_equal(w.coefficients, ways[0].coefficients)
        np.testing.assert_array_equal(w.energies, ways[0].energies)
    with pytest.raises(TypeError):
        smeartools.read(io.StringIO(data.decode()))


def test_a_read_wavefunction_is_orthonormal_under_its_own_overlap():
    w = smeartools.read(FCHK)
    assert w.format == "fchk"
    c = w.coefficients
    np.testing.assert_allclose(c @ w.overlap() @ c.T, np.eye(len(c)), atol=1e-6)
    assert sum(s["size"] for s in w.shells) == w.basis_size
    with pytest.raises(smeartools.Error, match="is a fchk file, not molden"):
        smeartools.read(FCHK, format="molden")


def test_errors_carry_file_line_and_message(tmp_path):
    bad = ROOT / "tests" / "data" / "bad_molden" / "exponent_not_a_number.molden"
    status, _, err = cli("--no-cube", bad)
    with pytest.raises(smeartools.Error) as e:
        smeartools.analyse(bad)
    assert isinstance(e.value, ValueError)
    assert e.value.file == str(bad) and e.value.line > 0 and e.value.message
    assert str(e.value) in err and status == 1
    with pytest.raises(smeartools.Error):
        smeartools.analyse(tmp_path / "missing.molden")
    with pytest.raises(smeartools.Error, match="--fod"):
        smeartools.analyse(bad, fod=-3)
    with pytest.raises(TypeError):
        smeartools.analyse(bad, no_such_option=1)


def test_from_arrays_round_trip_gives_the_files_report(pbenzyne):
    # xtb's file is read with its dialect repaired: its arrays are in the textbook
    # conventions that from_arrays takes.
    w = smeartools.read(pbenzyne)
    assert w.convention == "bare-primitives"
    w2 = smeartools.Wavefunction.from_arrays(
        w.atomic_numbers, w.positions, w.shells, w.coefficients, w.energies, w.occupations, w.spins,
        nuclear_charges=w.nuclear_charges, name=str(pbenzyne))
    file = comparable(smeartools.analyse(pbenzyne, fod=5000).report)
    arrays = comparable(smeartools.analyse(w2, fod=5000).report)
    differ = {k for k in file if file[k] != arrays.get(k)}
    # The same numbers: only how the file was read differs.
    assert differ <= {"format", "convention", "orthonormality_as_written", "conventions_tried", "notes",
                      "orthonormality"}, differ
    assert arrays["orthonormality"] < 1e-8 and file["format"] == "molden" and arrays["format"] == "arrays"
    # Coefficients that are not orthonormal are refused as a file's are.
    bad = w.coefficients.copy()
    bad[0] *= 1.1
    w3 = smeartools.Wavefunction.from_arrays(w.atomic_numbers, w.positions, w.shells, bad, w.energies, w.occupations)
    with pytest.raises(smeartools.Error, match="not orthonormal"):
        smeartools.analyse(w3, fod=5000)


def test_hand_built_h2_has_the_textbook_overlap_and_n_fod():
    # H2 at 1.4 bohr in STO-3G (Szabo and Ostlund, 3.5.2): S12 = 0.6593, orbital energies
    # -0.578 and 0.6703 hartree.
    sto3g = {"exponents": [3.42525091, 0.62391373, 0.16885540], "coefficients": [0.15432897, 0.53532814, 0.44463454]}
    shells = [dict(sto3g, atom=0, l=0), dict(sto3g, atom=1, l=0)]
    s12 = 0.6593
    c = np.array([[1, 1] / np.sqrt(2 * (1 + s12)), [1, -1] / np.sqrt(2 * (1 - s12))])
    h2 = smeartools.Wavefunction.from_arrays([1, 1], [[0, 0, 0], [0, 0, 1.4]], shells, c, [-0.578, 0.6703], [2, 0])
    assert h2.overlap()[0, 1] == pytest.approx(s12, abs=1e-4)
    t = 50000.0
    with pytest.warns(smeartools.SmearWarning, match="the orbital space is too small"):
        r = smeartools.analyse(h2, fod=t)
    # Two electrons in two restricted orbitals: the Fermi level halfway, and
    # N_FOD = 2 (1 - f1) + 2 f2 = 4 f2.
    kt = t * 3.166811563e-6
    f2 = 1 / (1 + math.exp((0.6703 - (-0.578 + 0.6703) / 2) / kt))
    # (to the digits of Boltzmann's constant, which the tools take as smearprep's table does)
    assert r.n_fod.total == pytest.approx(4 * f2, rel=1e-4)
    assert r.n_fod.alpha == pytest.approx(2 * f2, rel=1e-4)
    with pytest.raises(smeartools.Error, match="orthonormal"):
        smeartools.analyse(smeartools.Wavefunction.from_arrays([1, 1], [[0, 0, 0], [0, 0, 1.4]], shells,
                                                               np.eye(2), [-0.578, 0.6703], [2, 0]))


def test_spin_populations_are_alpha_less_beta():
    r = smeartools.analyse(ROOT / "examples" / "ch3" / "ch3.molden")
    p = r.populations
    np.testing.assert_array_equal(p["spin"]["mulliken"], p["alpha"]["mulliken"] - p["beta"]["mulliken"])
    assert p["spin"]["mulliken"].sum() == pytest.approx(1.0, abs=1e-6)
    assert r.n_fod.alpha - r.n_fod.beta == pytest.approx(1.0, abs=1e-6)  # the orbital sums, no FOD here
    assert "spin" not in smeartools.analyse(FCHK).populations


def test_reader_notes_stay_with_the_wavefunction():
    # Read first and analysed later, or read by the run: the reader's notes are the same.
    w = smeartools.read(FCHK)
    assert any("gives no occupations" in n for n in w.notes), w.notes
    r = smeartools.analyse(w)
    assert r.wavefunction.notes == w.notes
    assert [n for n in r.notes if n in w.notes] == w.notes == smeartools.analyse(FCHK).wavefunction.notes


def test_accessors_and_keywords(pbenzyne):
    r = smeartools.analyse(pbenzyne, fod=5000, partition="becke")
    assert r.n_fod.total == pytest.approx(r.report["n_fod"]["total"])
    total = r.populations["total"]
    assert total["symbols"][:2] == ["C", "C"]
    assert total["becke"] is not None and total["becke"].sum() == pytest.approx(r.n_fod.total, abs=1e-3)
    assert r.orbitals.dtype.names == ("spin", "index", "energy", "occupation", "weight")
    assert r.orbitals["weight"].sum() == pytest.approx(r.n_fod.total)
    assert r.natural_orbitals.n_d == pytest.approx(r.report["natural_orbitals"]["n_d"])
    assert r.natural_orbitals.i_nd == r.report["natural_orbitals"]["i_nd"]
    # Fragments: the ring's carbons and the hydrogens, each sum the sum of its atoms.
    f = smeartools.analyse(pbenzyne, fod=5000, partition="becke", fragments="C:H")
    assert list(f.fragments) == ["1", "2"]
    carbons = f.fragments["1"]
    assert carbons["atoms"].tolist() == [i + 1 for i, s in enumerate(total["symbols"]) if s == "C"]
    assert carbons["becke"]["total"] == sum(f.populations["total"]["becke"][a - 1] for a in carbons["atoms"])
    assert carbons["mbis"] is None and r.fragments == {}
    assert total["mbis"] is None and "mbis" not in r.report
    # MBIS beside Becke, as a list: the total density's weights share out the FOD.
    m = smeartools.analyse(pbenzyne, fod=5000, partition=["becke", "mbis"], fragments="C:H")
    assert m.populations["total"]["mbis"].sum() == pytest.approx(m.n_fod.total, abs=1e-5)
    assert m.populations["total"]["becke"] is not None and m.report["mbis"]["converged"]
    assert sum(m.report["mbis"]["charges"]) == pytest.approx(0.0, abs=1e-6)
    assert m.fragments["1"]["mbis"]["total"] == pytest.approx(m.populations["total"]["mbis"][:6].sum())
    assert "fod" not in smeartools.analyse(pbenzyne).report["notes"]
    # A scan, and an option of the table as a keyword.
    scan = smeartools.analyse(pbenzyne, fod=(3000, 9000, 3000))
    assert [p["temperature"] for p in scan.report["fod_scan"]] == [3000, 6000, 9000]
    assert smeartools.analyse(pbenzyne, fod=5000, convention="bare-primitives").report["convention"] == "bare-primitives"
    assert "--partition" in smeartools.analyse.__doc__ and "--convention" in smeartools.analyse.__doc__


def test_density_at_points_is_the_cubes(pbenzyne):
    r = smeartools.analyse(pbenzyne, fod=5000)
    cube = r.cube(origin=(-1, -1, -1), step=0.5, points=(3, 4, 5))
    i, j, k = np.meshgrid(range(3), range(4), range(5), indexing="ij")
    points = cube.origin + np.stack([i, j, k], -1).reshape(-1, 3) @ cube.axes
    np.testing.assert_allclose(r.density_at(points), cube.values.reshape(-1), rtol=1e-12, atol=1e-300)


def test_analyse_many_keeps_the_order_and_the_numbers():
    files = sorted((ROOT / "tests" / "data" / "molden" / "producers" / "xtb").rglob("*.molden"))
    files.append(ROOT / "tests" / "data" / "bad_molden" / "no_mo.molden")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", smeartools.SmearWarning)
        results = smeartools.analyse_many(files, fod=5000, threads=4, errors="return")
        singles = [smeartools.analyse(f, fod=5000) for f in files[:-1]]
    assert isinstance(results[-1], smeartools.Error)
    for r, s in zip(results, singles):
        assert comparable(r.report) == comparable(s.report)
    with pytest.raises(smeartools.Error):
        smeartools.analyse_many(files, fod=5000)


def test_the_page_inline(pbenzyne):
    r = smeartools.analyse(pbenzyne, fod=5000)
    page = r.page()
    assert page.startswith("<!DOCTYPE html>") and "0.834190" in page
    inline = r._repr_html_()
    assert inline.startswith("<iframe") and "srcdoc=" in inline and "<script" not in inline


@pytest.mark.parametrize("density,isovalue", [("odd", None), ("total", None), ("total", "auto"), ("spin", "auto")])
def test_the_page_draws_the_isovalue_the_command_line_draws(tmp_path, density, isovalue):
    f = ROOT / "tests" / "data" / "molden" / "producers" / "nwchem" / "oh_uhf.molden"
    words = ["--fod", "5000", "--density", density, "--spacing", "0.3", "-o", tmp_path / "x.cube", "--json", "-"]
    kw = {"fod": 5000, "density": density}
    if isovalue:
        words += ["--isovalue", isovalue]
        kw["isovalue"] = isovalue
    status, reports, _ = cli(*words, f)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", smeartools.SmearWarning)
        r = smeartools.analyse(f, **kw)
        page = r.page(r.cube(spacing=0.3))
    drawn = re.findall(r'"isovalue_holding_90":[^,]*,"isovalue":([^,}]*)', page)
    assert status == 0 and drawn and float(drawn[0]) == reports[0]["grid"]["isovalue"]


def test_png(pbenzyne, tmp_path):
    if not os.path.exists("/usr/share/java/JmolData.jar"):
        pytest.skip("Jmol's renderer is not installed (libjmol-java)")
    r = smeartools.analyse(pbenzyne, fod=5000)
    out = r.png(tmp_path / "pb.png")
    assert (tmp_path / "pb.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and out == tmp_path / "pb.png"


def test_ctrl_c_stops_a_long_cube_within_a_second(pbenzyne):
    r = smeartools.analyse(pbenzyne, fod=5000, threads=1)
    sent = []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    # Python's own handler, also where the test was started with SIGINT ignored (a
    # background job of a script).
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.5, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            r.cube(spacing=0.04)  # 7e7 points, some seconds on one thread
    finally:
        timer.join()
        signal.signal(signal.SIGINT, before)
    assert time.monotonic() - sent[0] < 1.0
