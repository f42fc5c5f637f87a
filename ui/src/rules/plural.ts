// Counts in Russian: the noun takes one of three forms by the number's last
// digits (1 сервер, 2 сервера, 5 серверов; 11–14 always take the third).

/** The singular, the "few" form (2–4) and the "many" form (0, 5–20). */
export type PluralForms = readonly [one: string, few: string, many: string];

export function pluralForm(n: number, [one, few, many]: PluralForms): string {
  const lastTwo = Math.abs(n) % 100;
  const last = lastTwo % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return many;
  if (last === 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

/** The number followed by the noun in the form it takes. */
export function countText(n: number, forms: PluralForms): string {
  return `${n} ${pluralForm(n, forms)}`;
}

export const CONNECTIONS: PluralForms = ['подключение', 'подключения', 'подключений'];
export const SERVERS: PluralForms = ['сервер', 'сервера', 'серверов'];
export const PROCESSES: PluralForms = ['процесс', 'процесса', 'процессов'];
export const APPLICATIONS: PluralForms = ['приложение', 'приложения', 'приложений'];
