// Opens smearcube's HTML pages in Debian's Chromium (headless, software WebGL) and checks
// what a reader sees:
//   node check_page.mjs page PAGE.html REPORT.json   a file's page against its JSON report; its
//                                                      first screen holds N_FOD, the indices and the view
//   node check_page.mjs spin PAGE.html REPORT.json   a spin density's page: alpha - beta per atom first
//   node check_page.mjs summary SUMMARY.html N [thumbnails]   the page of N files (with their pictures)
//   node check_page.mjs hostile PAGE.html              a page of a hostile name and title: drawn,
//                                                      no script of theirs run, no script error
//   node check_page.mjs hostile-summary SUMMARY.html N its links followed, none running script
// Exit status 0: all checks passed; 1: one failed (each failure printed); 77: Chromium
// could not be started here (the caller skips the test, saying so).
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';
import { launchChromium } from './launch.mjs';

const [mode, file, expected, extra] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); };

const browser = await launchChromium();

const page = await browser.newPage();
await page.setViewport({ width: 1400, height: 1000 });
const requests = [];
page.on('request', r => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) requests.push(r.url()); });
const errors = [];
page.on('pageerror', e => errors.push(e.message));
page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
// What a hostile name's injected script would leave behind.
const injected = () => page.evaluate(() => window.PWNED !== undefined || document.title === 'PWNED');
const started = Date.now();
await page.goto(pathToFileURL(path.resolve(file)).href);
await page.waitForFunction(() => document.documentElement.dataset.drawn, { timeout: 90000 });
const loaded = (Date.now() - started) / 1000;
const drawn = await page.evaluate(() => ({ ...document.documentElement.dataset }));
check(requests.length === 0, 'the page asked the network for ' + requests.join(', '));

// Numbers as the page prints them: the JSON's value with the page's digits.
const fixed = (v, digits) => Number(v).toFixed(digits);

if (mode === 'page') {
  const report = JSON.parse(fs.readFileSync(expected, 'utf8').trim().split('\n').pop());
  check(drawn.webgl === 'yes', 'WebGL did not come up (data-webgl=' + drawn.webgl + ')');
  check(drawn.drawn === 'yes', 'the page does not report its surface drawn (data-drawn=' + drawn.drawn + ')');
  const vertices = Number(drawn.vertices);
  check(vertices > 0, 'the surface has no vertices');

  const text = await page.evaluate(() => ({
    total: document.getElementById('n-fod-total')?.textContent,
    alpha: document.getElementById('n-fod-alpha')?.textContent,
    beta: document.getElementById('n-fod-beta')?.textContent,
    tables: Array.from(document.querySelectorAll('table.populations')).map(t => ({
      density: t.dataset.density,
      mulliken: Array.from(t.querySelectorAll('td.mulliken')).map(c => c.textContent),
      loewdin: Array.from(t.querySelectorAll('td.loewdin')).map(c => c.textContent),
    })),
  }));
  if (report.n_fod) {
    check(text.total === fixed(report.n_fod.total, 6), `N_FOD ${text.total} on the page, ${report.n_fod.total} in the JSON`);
    check(text.alpha === fixed(report.n_fod.alpha, 6), `N_FOD alpha ${text.alpha} on the page, ${report.n_fod.alpha} in the JSON`);
    check(text.beta === fixed(report.n_fod.beta, 6), `N_FOD beta ${text.beta} on the page, ${report.n_fod.beta} in the JSON`);
  }
  check(text.tables.length === report.populations.length, 'population tables: ' + text.tables.length + ' for ' + report.populations.length);
  for (const p of report.populations) {
    const t = text.tables.find(t => t.density === p.density);
    check(t, `no table of the ${p.density} density`);
    if (!t) continue;
    p.atoms.forEach((a, i) => {
      check(t.mulliken[i] === fixed(a.mulliken, 6), `${p.density} Mulliken of atom ${i + 1}: ${t.mulliken[i]} on the page, ${a.mulliken} in the JSON`);
      check(t.loewdin[i] === fixed(a.loewdin, 6), `${p.density} Loewdin of atom ${i + 1}: ${t.loewdin[i]} on the page, ${a.loewdin} in the JSON`);
    });
  }
  // The first screen, unscrolled: the answer, the indices and the whole view.
  const screen = await page.evaluate(() => {
    const box = id => { const e = document.getElementById(id); if (!e) return null; const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom }; };
    return { nfod: box('n-fod-total'), nd: box('n-d'), viewer: box('viewer'), height: window.innerHeight, fill: Number(document.documentElement.dataset.fill) };
  });
  const within = b => b && b.top >= 0 && b.bottom <= screen.height;
  check(within(screen.nfod), 'N_FOD is not on the first screen: ' + JSON.stringify(screen.nfod));
  if (report.natural_orbitals) check(within(screen.nd), 'the indices are not on the first screen: ' + JSON.stringify(screen.nd));
  check(within(screen.viewer), 'the 3D view is not whole on the first screen: ' + JSON.stringify(screen.viewer));
  check(screen.fill > 0.6 && screen.fill <= 0.9, `the molecule and its surface span ${screen.fill} of the view`);

  // The screenshot of the view: pixels of the surface's colour (blue, lit and blended on
  // white), counted in the browser from the PNG the screenshot gives.
  const viewer = await page.$('#viewer');
  const shot = await viewer.screenshot({ encoding: 'base64' });
  if (process.env.SMEAR_PAGE_SHOT) fs.writeFileSync(process.env.SMEAR_PAGE_SHOT, Buffer.from(shot, 'base64'));
  const surface = await page.evaluate(async b64 => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    // The positive lobes' amber.
    for (let i = 0; i < d.length; i += 4) if (d[i] > d[i + 2] + 60 && d[i + 1] > d[i + 2] + 30 && d[i + 1] > 0.55 * d[i]) n++;
    return n;
  }, shot);
  check(surface > 1000, `the screenshot has ${surface} surface-coloured pixels`);

  // The slider: a smaller isovalue draws a larger surface.
  const after = await page.evaluate(() => {
    const s = document.getElementById('iso');
    s.value = String(Math.max(0, Number(s.value) - 250));
    s.dispatchEvent(new Event('input'));
    return { vertices: Number(document.documentElement.dataset.vertices), iso: Number(document.documentElement.dataset.isovalue) };
  });
  check(after.iso < Number(drawn.isovalue), `the slider did not lower the isovalue (${drawn.isovalue} -> ${after.iso})`);
  check(after.vertices !== vertices, `the slider did not change the surface (${vertices} vertices before and after)`);
  console.log(`page: drawn ${loaded.toFixed(2)} s after opening, ${vertices} vertices at ${drawn.isovalue}, ${after.vertices} at ${after.iso.toExponential(2)}, ${surface} surface pixels`);
} else if (mode === 'spin') {
  const report = JSON.parse(fs.readFileSync(expected, 'utf8').trim().split('\n').pop());
  check(drawn.drawn === 'yes', 'the page does not report its surface drawn (data-drawn=' + drawn.drawn + ')');
  const shown = await page.evaluate(() => {
    const tables = Array.from(document.querySelectorAll('table.populations'));
    return {
      title: document.querySelector('h1').textContent,
      first: tables[0]?.dataset.density,
      firstHeading: tables[0]?.previousElementSibling?.previousElementSibling?.textContent,
      mulliken: Array.from(tables[0]?.querySelectorAll('td.mulliken') ?? []).map(c => Number(c.textContent)),
      folded: tables.slice(1).map(t => !!t.closest('details') && !t.closest('details').open),
    };
  });
  const alpha = report.populations.find(p => p.density === 'alpha'), beta = report.populations.find(p => p.density === 'beta');
  check(shown.title.startsWith('Spin density of '), 'the title is ' + JSON.stringify(shown.title));
  check(shown.first === 'spin', 'the first population table is of the ' + shown.first + ' density');
  check(/Spin populations/.test(shown.firstHeading ?? ''), 'the first table is headed ' + JSON.stringify(shown.firstHeading));
  alpha.atoms.forEach((a, i) => {
    const want = a.mulliken - beta.atoms[i].mulliken;
    check(Math.abs(shown.mulliken[i] - want) < 1.5e-6, `spin population of atom ${i + 1}: ${shown.mulliken[i]} on the page, alpha - beta ${want}`);
  });
  check(shown.folded.length === report.populations.length && shown.folded.every(f => f), 'the other tables are not all folded: ' + shown.folded.join(' '));
  const headingTop = await page.evaluate(() => document.querySelector('table.populations').getBoundingClientRect().top);
  console.log(`spin page: ${shown.mulliken.length} atoms' alpha - beta first (at ${headingTop.toFixed(0)} px), ${shown.folded.length} tables folded`);
} else if (mode === 'summary') {
  const want = Number(expected);
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#files tbody tr')).map(r => ({
    file: r.cells[0].title, shown: r.cells[0].textContent, link: r.cells[0].querySelector('a')?.getAttribute('href'),
    nfod: r.cells[1]?.textContent, height: r.getBoundingClientRect().height,
  })));
  const columns = await page.evaluate(() => Array.from(document.querySelectorAll('#files thead th')).map(h => h.textContent));
  const named = ['file', 'N_FOD', '\u03b1', '\u03b2', 'T (K)', 'n_U', 'y_0', 'maximum', 'warnings', 'notes'];
  check(named.every((c, k) => columns[k] === c), 'the columns are ' + columns.join(', '));
  check(rows.length === want, `${rows.length} rows for ${want} files`);
  // One line a row: every row as high as the first.
  check(rows.every(r => Math.abs(r.height - rows[0].height) < 0.5), 'rows of unequal height: ' + rows.map(r => r.height).join(' '));
  for (const r of rows) {
    check(r.shown === r.file || (r.file.length > 40 && r.shown.length === 40 && r.shown.includes('\u2026')),
          `${r.file} is shown as ${r.shown}`);
    const target = r.link && path.resolve(path.dirname(file), r.link);
    check(target && fs.existsSync(target), `the row of ${r.file} links to no page (${r.link})`);
    if (!target || !fs.existsSync(target)) continue;
    // And back: the file's page links to this one.
    const back = /id="summary-link" href="([^"]*)"/.exec(fs.readFileSync(target, 'utf8'));
    check(back && path.resolve(path.dirname(target), decodeURIComponent(back[1])) === path.resolve(file),
          `the page of ${r.file} links back to ${back && back[1]}`);
  }
  if (extra === 'thumbnails') {
    const thumbs = await page.evaluate(async () => Promise.all(Array.from(document.querySelectorAll('#files tbody img')).map(async i => {
      await i.decode().catch(() => {});
      return { width: i.getBoundingClientRect().width, loaded: i.naturalWidth > 0 };
    })));
    check(thumbs.length === want && thumbs.every(t => t.loaded && t.width >= 160), 'thumbnails: ' + JSON.stringify(thumbs));
  }
  // Sorting by N_FOD, twice: ascending, then descending.
  const order = async () => page.evaluate(() => Array.from(document.querySelectorAll('#files tbody tr')).map(r => parseFloat(r.cells[1].textContent)));
  await page.click('#files thead th:nth-child(2)');
  const up = await order();
  check(up.every((v, i) => i === 0 || up[i - 1] <= v), 'N_FOD not sorted ascending: ' + up.join(' '));
  await page.click('#files thead th:nth-child(2)');
  const down = await order();
  check(down.every((v, i) => i === 0 || down[i - 1] >= v), 'N_FOD not sorted descending: ' + down.join(' '));
  // The filter keeps the rows whose file name holds the text.
  const first = rows[0].file;
  await page.type('#filter', first);
  const shown = await page.evaluate(() => Array.from(document.querySelectorAll('#files tbody tr')).filter(r => !r.hidden).map(r => r.cells[0].title));
  check(shown.length >= 1 && shown.every(f => f.includes(first)), 'the filter shows ' + shown.join(', '));
  console.log(`summary: ${rows.length} rows, sorted both ways, filtered to ${shown.length}`);
} else if (mode === 'hostile') {
  check(drawn.drawn === 'yes', 'the page does not report its surface drawn (data-drawn=' + drawn.drawn + ')');
  check(Number(drawn.vertices) > 0, 'the surface has no vertices');
  check(!(await injected()), 'a script from the name or title ran (title: ' + (await page.title()) + ')');
  const report = await page.evaluate(() => JSON.parse(document.getElementById('smearcube-report').textContent));
  const meta = await page.evaluate(() => JSON.parse(document.getElementById('smearcube-grid-meta').textContent));
  const shownName = await page.evaluate(() => document.querySelector('#facts td:nth-child(2)').textContent);
  check(shownName === report.input, `the page shows the file as ${JSON.stringify(shownName)}, the JSON names ${JSON.stringify(report.input)}`);
  check(meta.png_name === path.basename(report.input) + '.view.png', 'the view\'s PNG name is ' + JSON.stringify(meta.png_name));
  check(errors.length === 0, 'script errors: ' + errors.join('; '));
  console.log(`hostile page: ${JSON.stringify(report.input)} drawn, ${drawn.vertices} vertices, no script of its own run`);
} else if (mode === 'hostile-summary') {
  const links = await page.evaluate(() => Array.from(document.querySelectorAll('#files tbody a')).map(a => ({ file: a.textContent, href: a.href })));
  check(links.length === Number(expected), `${links.length} links for ${expected} files`);
  for (const [k, l] of links.entries()) {
    check(l.href.startsWith('file:'), `the link of ${l.file} is no file: ${l.href}`);
    if (l.href.startsWith('file:')) check(fs.existsSync(fileURLToPath(l.href)), `the link of ${l.file} leads nowhere: ${l.href}`);
    // Clicked, each link opens its page and runs nothing of the name's.
    await page.goto(pathToFileURL(path.resolve(file)).href);
    await Promise.all([page.waitForNavigation({ timeout: 30000 }).catch(() => {}), page.click(`#files tbody tr:nth-child(${k + 1}) a`)]);
    check(!(await injected()), `clicking ${l.file} ran script`);
    check(page.url() === l.href, `clicking ${l.file} went to ${page.url()}, not ${l.href}`);
  }
  check(errors.length === 0, 'script errors: ' + errors.join('; '));
  console.log(`hostile summary: ${links.length} links followed, none ran script`);
}
await browser.close();
for (const f of failures) console.log('FAILED: ' + f);
process.exit(failures.length ? 1 : 0);
