/** "1 процесс", "2 процесса", "5 процессов" with the Russian plural rules. */
export function processCountText(n: number): string {
  const lastTwo = n % 100;
  const last = n % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return `${n} процессов`;
  if (last === 1) return `${n} процесс`;
  if (last >= 2 && last <= 4) return `${n} процесса`;
  return `${n} процессов`;
}
