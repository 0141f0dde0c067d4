"""analyse() gives the command line's report, number for number, for every shipped real
file, and its cube values to the cube's printed digits."""

import warnings

import numpy as np
import pytest

import smeartools
from conftest import ROOT, cli, comparable, real_files

FILES = real_files()


@pytest.mark.parametrize("path", FILES, ids=[str(f.relative_to(ROOT)) for f in FILES])
def test_report_is_the_command_lines(path):
    status, reports, err = cli("--fod", "5000", "--json", "-", "--no-cube", path)
    if status != 0:
        with pytest.raises(smeartools.Error) as e:
            smeartools.analyse(str(path), fod=5000)
        assert str(e.value) in err
        return
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        result = smeartools.analyse(str(path), fod=5000)
    assert comparable(result.report) == comparable(reports[0])
    # Each of the report's warnings once through Python's warnings, in its category.
    assert [str(w.message) for w in said if w.category is smeartools.SmearWarning] == [
        f"{path}: {w.removeprefix('warning: ')}" for w in reports[0]["warnings"]]


def read_cube(path):
    lines = path.read_text().splitlines()
    atoms = abs(int(lines[2].split()[0]))
    counts = [int(lines[3 + k].split()[0]) for k in range(3)]
    values = np.array(" ".join(lines[6 + atoms:]).split(), dtype=float)
    return values.reshape(counts)


@pytest.mark.parametrize("path", FILES, ids=[str(f.relative_to(ROOT)) for f in FILES])
def test_cube_values_and_bytes_are_the_command_lines(path, tmp_path):
    if cli("--fod", "5000", "-q", "--spacing", "0.3", path, "-o", tmp_path / "cli.cube")[0] != 0:
        pytest.skip("the command line refuses it (the report test checks the refusal)")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", smeartools.SmearWarning)
        result = smeartools.analyse(str(path), fod=5000)
    cube = result.cube(spacing=0.3)
    expected = read_cube(tmp_path / "cli.cube")
    assert cube.values.shape == expected.shape
    # The cube prints five significant digits.
    assert np.allclose(cube.values, expected, rtol=1e-5, atol=1e-12)
    cube.write(tmp_path / "py.cube")
    assert (tmp_path / "py.cube").read_bytes() == (tmp_path / "cli.cube").read_bytes()
