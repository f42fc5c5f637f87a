// Data the flows put in place before the application starts.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';

const servers = [
  ['🇳🇱 — Нидерланды', 'VLESS Reality', 'nl.example.net'],
  ['🇩🇪 Германия · Франкфурт', 'VLESS XHTTP', 'de.example.net'],
  ['🇫🇮 Финляндия', 'Hysteria2', 'fi.example.net'],
  ['🇺🇸 | США', 'VLESS Reality', 'us.example.net'],
  ['🇯🇵 Япония', 'VLESS XHTTP', 'jp.example.net'],
  ['YouTube без рекламы', 'VLESS Reality', 'yt.example.net'],
  ['Резервный', 'Hysteria2', 'backup.example.net'],
];

function outbound(protocol, host) {
  if (protocol === 'Hysteria2') {
    return { password: 'p', server: host, server_port: 443, tag: 'selected-app-vpn', tls: { enabled: true, server_name: host }, type: 'hysteria2' };
  }
  return { server: host, server_port: 443, tag: 'selected-app-vpn', type: 'vless', uuid: '00000000-0000-4000-8000-000000000000' };
}

/** A stored subscription in the application's own file format. */
export function storedSubscription({ selected = 'server-1', skipped = 0 } = {}) {
  return {
    version: 1,
    subscription_url: 'https://provider.example/sub/e2e',
    skipped_servers: skipped,
    selected_server_id: selected,
    servers: servers.map(([name, protocol, host], i) => ({
      id: `server-${i + 1}`,
      name,
      protocol,
      outbound: outbound(protocol, host),
    })),
  };
}

export const STORED_SERVER_COUNT = servers.length;

export async function writeStoredSubscription(dataDir, record = storedSubscription()) {
  await writeFile(path.join(dataDir, 'subscription.json'), `${JSON.stringify(record)}\n`, { mode: 0o600 });
}
