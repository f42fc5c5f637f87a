/**
 * The application's version, shown in the sidebar and footer. The application
 * serves the page with it in `<meta name="tovalk-version" content="…">`; a
 * page without that element (a bare development server) shows none.
 */
export function servedVersion(doc: Document = document): string {
  return doc.querySelector('meta[name="tovalk-version"]')?.getAttribute('content') ?? '';
}

/**
 * The service's web site, named when the browser cannot be opened. It is a
 * setting of the application, which serves the page with it in
 * `<meta name="tovalk-web-domain" content="…">`; a page without that element
 * (a bare development server) names no site.
 */
export function servedWebDomain(doc: Document = document): string {
  return doc.querySelector('meta[name="tovalk-web-domain"]')?.getAttribute('content') ?? '';
}
