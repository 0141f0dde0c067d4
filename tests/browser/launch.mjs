// Debian's Chromium for the page tests: headless, software WebGL, talking over a pipe (no
// socket: the browser may run where there is no network at all). Ends the process with
// status 77 (the caller skips the test, saying why) where Chromium is missing or cannot
// start here.
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

export async function launchChromium() {
  const executable = ['/usr/bin/chromium', '/usr/lib/chromium/chromium'].find(p => fs.existsSync(p));
  if (!executable) {
    console.log('Chromium is not installed (apt-get install chromium)');
    process.exit(77);
  }
  try {
    return await puppeteer.launch({
      executablePath: executable,
      headless: true,
      pipe: true,
      // Chromium will not start as root with its sandbox; users' runs keep it.
      args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
             '--window-size=1400,1000', '--disable-background-networking', '--disable-component-update',
             '--disable-sync', '--no-first-run'],
      timeout: 60000,
    });
  } catch (e) {
    console.log('Chromium could not be started: ' + e.message.split('\n')[0]);
    process.exit(77);
  }
}
