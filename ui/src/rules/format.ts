const MIB = 1048576;

/** Bytes as MiB with one digit after the decimal separator, a comma in Russian ("10,0"). */
export function mib(bytes: number): string {
  return (bytes / MIB).toFixed(1).replace('.', ',');
}

/** Whole seconds as hours, minutes and seconds, each at least two digits. */
export function connectionTime(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const pad = (n: number) => String(n).padStart(2, '0');
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return `${pad(hours)}:${pad(minutes)}:${pad(seconds % 60)}`;
}

/** Local time of a moment, the way Russian users read it. */
export function localTime(epochMs: number): string {
  return new Date(epochMs).toLocaleTimeString('ru-RU');
}
