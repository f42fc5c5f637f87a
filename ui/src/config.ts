/** The version the application reports; the page shows it in the sidebar and footer. */
export const APP_VERSION = '0.2.16';

/**
 * The service's web site, named when the browser cannot be opened. It is a
 * setting of the application, which serves the page with it in
 * `<meta name="tovalk-web-domain" content="…">`; a page without that element
 * (a bare development server) names no site.
 */
export function servedWebDomain(doc: Document = document): string {
  return doc.querySelector('meta[name="tovalk-web-domain"]')?.getAttribute('content') ?? '';
}
