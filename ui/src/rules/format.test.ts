import { describe, expect, it } from 'vitest';
import { connectionTime, mib } from './format';

describe('mib', () => {
  it.each([
    [0, '0,0'],
    [10485760, '10,0'],
    [52428800, '50,0'],
    [1572864, '1,5'],
    [1887437, '1,8'],
    [1048575, '1,0'],
    [104857, '0,1'],
  ])('%d bytes → %s', (bytes, text) => {
    expect(mib(bytes)).toBe(text);
  });
});

describe('connectionTime', () => {
  it.each([
    [0, '00:00:00'],
    [59.9, '00:00:59'],
    [61, '00:01:01'],
    [3600, '01:00:00'],
    [90061, '25:01:01'],
    [360000, '100:00:00'],
    [-3, '00:00:00'],
  ])('%d s → %s', (seconds, text) => {
    expect(connectionTime(seconds)).toBe(text);
  });
});
