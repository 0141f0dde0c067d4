"""examples/notebook.ipynb runs (nbclient, Debian's ipykernel), shows the page inline, and
its HTML export draws the page's surface in headless Chromium."""

import functools
import http.server
import os
import threading
import shutil
import subprocess

import pytest

from conftest import ROOT

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
nbconvert = pytest.importorskip("nbconvert")
pytest.importorskip("ipykernel")
pytest.importorskip("matplotlib")


def test_the_notebook_runs_and_its_page_draws(tmp_path):
    nb = nbformat.read(ROOT / "examples" / "notebook.ipynb", as_version=4)
    nbclient.NotebookClient(nb, timeout=300, kernel_name="python3",
                            resources={"metadata": {"path": str(ROOT / "examples")}}).execute()
    outputs = [o for cell in nb.cells if cell.cell_type == "code" for o in cell.outputs]
    assert not [o for o in outputs if o.output_type == "error"]
    pages = [o["data"]["text/html"] for o in outputs if "data" in o and "text/html" in o["data"]]
    assert len(pages) == 1 and pages[0].startswith("<iframe") and "N_FOD" in pages[0]
    assert any("image/png" in o.get("data", {}) for o in outputs)  # the bar chart
    html, _ = nbconvert.HTMLExporter().from_notebook_node(nb)
    (tmp_path / "notebook.html").write_text(html)

    browser = ROOT / "tests" / "browser"
    if not shutil.which("node") or not (browser / "node_modules" / "puppeteer-core").is_dir():
        pytest.skip("node or tests/browser/node_modules is missing (scripts/test.sh installs them)")
    # Served as Jupyter serves it, from localhost (the check refuses any other request).
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(tmp_path))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/notebook.html"
        p = subprocess.run(["node", str(browser / "check_notebook.mjs"), url], capture_output=True, text=True, timeout=300)
    finally:
        server.shutdown()
    if p.returncode == 77:
        pytest.skip(p.stdout.strip())
    assert p.returncode == 0, p.stdout + p.stderr
