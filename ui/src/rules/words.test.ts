import { describe, expect, it } from 'vitest';
import { processCountText } from './words';

describe('processCountText', () => {
  it.each([
    [1, '1 процесс'],
    [2, '2 процесса'],
    [4, '4 процесса'],
    [5, '5 процессов'],
    [11, '11 процессов'],
    [12, '12 процессов'],
    [14, '14 процессов'],
    [21, '21 процесс'],
    [22, '22 процесса'],
    [111, '111 процессов'],
    [112, '112 процессов'],
    [0, '0 процессов'],
  ])('%d', (n, text) => {
    expect(processCountText(n)).toBe(text);
  });
});
