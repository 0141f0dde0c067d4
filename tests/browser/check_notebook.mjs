// A notebook exported to HTML (nbconvert) whose output holds smeartools' page in an
// iframe: the page inside draws its surface in Debian's Chromium (headless, software
// WebGL), with no request to the network.
//   node check_notebook.mjs URL   (the notebook's HTML, served from localhost)
// Exit status 0: drawn; 1: not; 77: Chromium could not be started here.
import { launchChromium } from './launch.mjs';

const file = process.argv[2];
const browser = await launchChromium();
const page = await browser.newPage();
await page.setViewport({ width: 1400, height: 1000 });
const requests = [];
const local = new URL(file).origin;
page.on('request', r => { if (!/^(data|blob|about):/.test(r.url()) && !r.url().startsWith(local)) requests.push(r.url()); });
await page.goto(file);
let drawn = null, why = '';
const deadline = Date.now() + 120000;
while (!drawn && Date.now() < deadline) {
  for (const frame of page.frames()) {
    if (frame === page.mainFrame()) continue;
    try {
      const d = await frame.evaluate(() => [document.documentElement.dataset.drawn,
        document.documentElement.dataset.webgl, document.getElementById('viewer')?.textContent ?? '']);
      if (d[0]) { drawn = d[0]; why = `webgl ${d[1]}: ${d[2].slice(0, 200)}`; }
    } catch (e) { /* not loaded yet */ }
  }
  if (!drawn) await new Promise(r => setTimeout(r, 250));
}
await browser.close();
const failures = [];
if (drawn !== 'yes') failures.push(`the page in the notebook does not report its surface drawn (data-drawn=${drawn}; ${why})`);
// The notebook's own export may name scripts on the web (MathJax, require.js); the page
// inside asks for nothing.
const own = requests.filter(u => !/mathjax|requirejs|require\.js|cdnjs|unpkg|jsdelivr/i.test(u));
if (own.length) failures.push('requests to the network: ' + own.join(', '));
for (const f of failures) console.log('FAIL: ' + f);
if (!failures.length) console.log('notebook: the page inline draws its surface');
process.exit(failures.length ? 1 : 0);
