// Writes the license notices of the packages bundled into the page (their LICENSE files as
// shipped in node_modules) into one text file that ships beside the page.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const out = process.argv[2];
const bundled = ['preact', 'd3-geo', 'd3-array', 'internmap', 'topojson-client', 'world-atlas'];
let text = 'Pellora interface page: notices of the packages bundled into it\n';
for (const name of bundled) {
  const dir = join(root, 'node_modules', name);
  const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
  const file = ['LICENSE', 'LICENSE.md', 'LICENSE.txt'].map((f) => join(dir, f)).find(existsSync);
  text += `\n==== ${pkg.name} ${pkg.version} (${pkg.license}) ====\n`;
  text += file ? readFileSync(file, 'utf8') : `License: ${pkg.license}\n`;
}
writeFileSync(out, text);
