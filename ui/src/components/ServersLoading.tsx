/** Until the stored subscription has answered: neither the servers nor the first-start offer. */
export function ServersLoading() {
  return (
    <section class="panel" aria-label="Локации" aria-busy="true">
      <div class="panel-head">
        <h2>Локации</h2>
      </div>
      <p class="muted">Загружаем серверы…</p>
    </section>
  );
}
