/**
 * A failure text under the action it belongs to; nothing when there is none.
 * With `onDismiss` it carries a close button; the text stays the alert alone.
 */
export function ErrorNotice({ text, onDismiss }: { text: string | null | undefined; onDismiss?: () => void }) {
  if (!text) return null;
  return (
    <div class="notice error">
      <p role="alert">{text}</p>
      {onDismiss && (
        <button type="button" class="notice-close" aria-label="Скрыть сообщение" onClick={onDismiss}>
          ×
        </button>
      )}
    </div>
  );
}
