"""analyse() mapped over 200 files on a dask.distributed LocalCluster of 4 worker
processes gives the command line's reports."""

import shutil

import pytest

from conftest import ROOT, cli, comparable

distributed = pytest.importorskip("distributed")

XTB = ["h2o", "o2", "n2_1.8", "so2", "oh"]


def report_of(path):
    import smeartools  # in the worker
    return smeartools.analyse(path, fod=5000, threads=1).report


def test_a_local_cluster_gives_the_command_lines_reports(tmp_path):
    files = []
    for i in range(40):
        for name in XTB:
            f = tmp_path / f"{name}-{i}.molden"
            shutil.copyfile(ROOT / "tests" / "data" / "molden" / "producers" / "xtb" / name / "xtb.molden", f)
            files.append(str(f))
    status, expected, _ = cli("--fod", "5000", "--no-cube", "--json", "-", *files)
    assert status == 0 and len(expected) == len(files)
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        reports = client.gather(client.map(report_of, files))
    assert [comparable(r) for r in reports] == [comparable(r) for r in expected]
