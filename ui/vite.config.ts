import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The page is served from the application's own scheme and from the dev host
// at the root, so every asset path stays absolute under /assets/.
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    target: 'es2022',
    assetsDir: 'assets',
    // Pictures are files of their own: the embedded asset table serves them
    // by path, and inlining them would only grow the script.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
