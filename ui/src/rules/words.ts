import { countText, PROCESSES } from './plural';

/** "1 процесс", "2 процесса", "5 процессов" with the Russian plural rules. */
export function processCountText(n: number): string {
  return countText(n, PROCESSES);
}
