/** A drawn four-colour browser mark: three arcs around a blue centre. */
export function BrowserMark() {
  return (
    <svg class="app-icon" viewBox="0 0 32 32" width={32} height={32} role="img" aria-label="Google Chrome">
      <circle cx="16" cy="16" r="15" fill="#db4437" />
      <path d="M16 16 L29 23.5 A15 15 0 0 1 3 23.5 Z" fill="#0f9d58" />
      <path d="M16 16 L3 23.5 A15 15 0 0 1 16 1 Z" fill="#f4b400" />
      <path d="M16 16 L16 1 A15 15 0 0 1 29 23.5 Z" fill="#db4437" />
      <circle cx="16" cy="16" r="7" fill="#ffffff" />
      <circle cx="16" cy="16" r="5.2" fill="#4285f4" />
    </svg>
  );
}
