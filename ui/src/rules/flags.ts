// Server names may start with a flag made of two regional-indicator symbols.
// The flag becomes a picture and the rest of the name is shown on its own.

const REGIONAL_A = 0x1f1e6;
const REGIONAL_Z = 0x1f1ff;
// Characters that commonly separate a flag from the place name.
const LEADING_SEPARATORS = /^[\s\-–—|•·]+/u;

export interface ServerLabel {
  /** Lower-case two-letter country code of the flag, or null. */
  countryCode: string | null;
  displayName: string;
}

function regionalLetter(codePoint: number | undefined): string | null {
  if (codePoint === undefined || codePoint < REGIONAL_A || codePoint > REGIONAL_Z) return null;
  return String.fromCharCode(0x61 + codePoint - REGIONAL_A);
}

export function readServerName(name: string): ServerLabel {
  const trimmed = name.trim();
  const chars = Array.from(trimmed);
  const first = regionalLetter(chars[0]?.codePointAt(0));
  const second = regionalLetter(chars[1]?.codePointAt(0));
  if (first && second) {
    const countryCode = first + second;
    const rest = chars.slice(2).join('').replace(LEADING_SEPARATORS, '').trim();
    return { countryCode, displayName: rest || countryCode.toUpperCase() };
  }
  // Streaming-unblocking servers are labelled by the service without a flag;
  // they get a fixed one so that they do not look like an unknown place.
  const countryCode = trimmed.normalize('NFKC').toLowerCase().includes('youtube') ? 'al' : null;
  return { countryCode, displayName: trimmed };
}
