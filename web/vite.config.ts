// Builds the interface page into one self-contained HTML file. The program serves only this
// file, and nothing the page needs may come from another machine, so every script and style
// is inlined. The output path comes from PELLORA_WEB_OUT so the C++ build can place the page
// beside the executable.
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { viteSingleFile } from 'vite-plugin-singlefile';

const webDir = dirname(fileURLToPath(import.meta.url));
const outFile = resolve(
  process.env.PELLORA_WEB_OUT || join(webDir, 'dist', 'pellora_v7.9.5_index.html'),
);

// The finished page may talk only to the program that served it. The policy is added to the
// build alone: the development server needs its own module and reload connections.
const CSP =
  "default-src 'none'; connect-src 'self'; script-src 'unsafe-inline'; " +
  "style-src 'unsafe-inline'; img-src 'self' data:; base-uri 'none'; form-action 'none'";

function contentPolicy(): Plugin {
  return {
    name: 'pellora-content-policy',
    apply: 'build',
    transformIndexHtml: (html) =>
      html.replace(
        '<meta charset="utf-8" />',
        `<meta charset="utf-8" />\n    <meta http-equiv="Content-Security-Policy" content="${CSP}" />`,
      ),
  };
}

function placeOutput(scratch: string): Plugin {
  return {
    name: 'pellora-place-output',
    apply: 'build',
    closeBundle() {
      mkdirSync(dirname(outFile), { recursive: true });
      // Copy next to the target, then rename: a reader never sees a half-written page.
      const partial = join(dirname(outFile), `.${basename(outFile)}.partial`);
      copyFileSync(join(scratch, 'index.html'), partial);
      renameSync(partial, outFile);
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

export default defineConfig(({ command }) => {
  // Vite writes into a scratch folder of its own; only the finished page is moved to outFile,
  // so the build never empties or litters the folder it is asked to write into.
  const scratch = command === 'build' ? mkdtempSync(join(tmpdir(), 'pellora-web-')) : '';
  return {
    root: webDir,
    base: './',
    publicDir: false,
    logLevel: 'warn',
    oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
    plugins: [
      contentPolicy(),
      viteSingleFile({ removeViteModuleLoader: true }),
      placeOutput(scratch),
    ],
    build: {
      outDir: scratch || join(webDir, 'dist'),
      emptyOutDir: true,
      target: 'es2020',
      reportCompressedSize: false,
      modulePreload: false,
    },
    server: {
      host: '127.0.0.1',
      // During development the page talks to a running program on the usual port.
      proxy: { '/api': 'http://127.0.0.1:5000' },
    },
  };
});
