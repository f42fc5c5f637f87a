import { createRequire } from 'node:module';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vitest/config';
import preact from '@preact/preset-vite';

const require = createRequire(import.meta.url);

/**
 * Flag pictures come from the flag-icons package, but its own style sheet
 * would emit several hundred pictures the page never shows (two sizes, and
 * regions that no server carries). This plugin writes a style sheet with one
 * square flag per two-letter ISO country code, so only those are emitted.
 */
function flagStyles(): Plugin {
  const virtualId = 'virtual:flags.css';
  const cssDir = path.join(path.dirname(require.resolve('flag-icons/package.json')), 'css');
  // A made-up file beside the package's own style sheet, so that relative
  // picture paths resolve the same way they do there.
  const resolvedId = path.join(cssDir, 'tovalk-flags.css');
  return {
    name: 'tovalk-flag-styles',
    enforce: 'pre',
    resolveId(id) {
      return id === virtualId ? resolvedId : null;
    },
    load(id) {
      if (id !== resolvedId) return null;
      const countries = require('flag-icons/country.json') as { code: string; iso: boolean }[];
      const codes = countries
        .filter((c) => c.iso && /^[a-z]{2}$/.test(c.code))
        .map((c) => c.code)
        .sort();
      const rules = codes.map((code) => `.fi-${code}{background-image:url(../flags/1x1/${code}.svg)}`);
      return ['.fi{background-size:cover;background-position:50%;background-repeat:no-repeat}', ...rules].join('\n');
    },
  };
}

// The page is served from the application's own scheme and from the dev host
// at the root, so every asset path stays absolute under /assets/.
export default defineConfig({
  plugins: [preact(), flagStyles()],
  base: '/',
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    // Pictures are files of their own: the embedded asset table serves them
    // by path, and inlining them would only grow the script.
    assetsInlineLimit: 0,
  },
  test: {
    // Pure rules run in plain Node; component tests ask for a DOM in their first line.
    environment: 'node',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
