/** The version the application reports; the page shows it in the sidebar and footer. */
export const APP_VERSION = '0.2.16';

/** The service's web site (the application's compiled-in web domain), named when the browser cannot be opened. */
export const WEB_DOMAIN = 'tovalkvpn.com';
