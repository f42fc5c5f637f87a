// Which engine the flows drive: "chromium" (Debian's Chromium against the dev
// host, playwright-core) or "webkit" (the application's own WebKitGTK window
// through WebKitWebDriver). CTest runs every flow once with each.
export const ENGINE = process.env.TOVALK_ENGINE ?? 'chromium';
if (!['chromium', 'webkit'].includes(ENGINE)) throw new Error(`TOVALK_ENGINE must be chromium or webkit, not ${ENGINE}`);
