// Data the flows put in place before the application starts.
import { writeFile } from 'node:fs/promises';
import path from 'node:path';

/** The servers of the flows' subscription: a name, a kind of link and a host. */
export const SERVERS = [
  { name: '🇳🇱 — Нидерланды', kind: 'reality', host: 'nl.example.net' },
  { name: '🇩🇪 Германия · Франкфурт', kind: 'xhttp', host: 'de.example.net' },
  { name: '🇫🇮 Финляндия', kind: 'hy2', host: 'fi.example.net' },
  { name: '🇺🇸 | США', kind: 'reality', host: 'us.example.net' },
  { name: '🇯🇵 Япония', kind: 'xhttp', host: 'jp.example.net' },
  { name: 'YouTube без рекламы', kind: 'reality', host: 'yt.example.net' },
  { name: 'Резервный', kind: 'hy2', host: 'backup.example.net' },
];

const PROTOCOLS = { reality: 'VLESS Reality', xhttp: 'VLESS XHTTP', hy2: 'Hysteria2' };

function outbound(kind, host) {
  if (kind === 'hy2') {
    return { password: 'secret', server: host, server_port: 443, tag: 'selected-app-vpn', tls: { enabled: true, server_name: host }, type: 'hysteria2' };
  }
  return { server: host, server_port: 443, tag: 'selected-app-vpn', type: 'vless', uuid: '2d9f7c1e-4b3a-4c8d-9e0f-1a2b3c4d5e6f' };
}

/** A stored subscription in the application's own file format. */
export function storedSubscription({ url, selected = 'server-1', skipped = 0, servers = SERVERS }) {
  return {
    version: 1,
    subscription_url: url,
    skipped_servers: skipped,
    selected_server_id: selected,
    servers: servers.map(({ name, kind, host }, i) => ({
      id: `server-${i + 1}`,
      name,
      protocol: PROTOCOLS[kind],
      outbound: outbound(kind, host),
    })),
  };
}

export async function writeStoredSubscription(dataDir, record) {
  await writeFile(path.join(dataDir, 'subscription.json'), `${JSON.stringify(record)}\n`, { mode: 0o600 });
}

/**
 * One share link per line, the way a provider serves a subscription. An entry
 * with an `address` (an IP address) names the server by it, and its `host`
 * becomes the TLS server name of every kind, Reality included.
 */
export function shareLinks(entries) {
  const uuid = '2d9f7c1e-4b3a-4c8d-9e0f-1a2b3c4d5e6f';
  return entries
    .map(({ name, kind, host, address }) => {
      const fragment = encodeURIComponent(name);
      const server = address ?? host;
      const camouflage = address ? host : 'www.example.com';
      switch (kind) {
        case 'reality':
          return `vless://${uuid}@${server}:443?security=reality&sni=${camouflage}&pbk=cHVibGljLWtleQ&sid=0a&type=tcp#${fragment}`;
        case 'reality-xhttp':
          return `vless://${uuid}@${server}:443?security=reality&type=xhttp&sni=${camouflage}&pbk=cHVibGljLWtleQ&sid=0a&path=%2Fxh&mode=auto#${fragment}`;
        case 'xhttp':
          return `vless://${uuid}@${server}:443?security=tls&type=xhttp&sni=${host}&path=%2Fxh#${fragment}`;
        case 'hy2':
          return `hy2://secret@${server}:443?sni=${host}#${fragment}`;
        default:
          return `${kind}://${server}#${fragment}`; // a kind of link the application does not take
      }
    })
    .join('\n');
}
