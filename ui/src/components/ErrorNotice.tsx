/** A failure text under the action it belongs to; nothing when there is none. */
export function ErrorNotice({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p class="notice error" role="alert">
      {text}
    </p>
  );
}
