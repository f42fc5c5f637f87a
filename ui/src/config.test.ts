// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { servedVersion, servedWebDomain } from './config';

function documentWith(head: string): Document {
  const doc = document.implementation.createHTMLDocument('page');
  doc.head.innerHTML = head;
  return doc;
}

describe('the served web domain', () => {
  it('is read from the element the application serves the page with', () => {
    expect(servedWebDomain(documentWith('<meta name="tovalk-web-domain" content="vpn.example.test" />'))).toBe(
      'vpn.example.test',
    );
    expect(servedWebDomain(documentWith('<meta name="tovalk-web-domain" content="a&amp;b&quot;c" />'))).toBe('a&b"c');
  });

  it('is empty for a page served without it', () => {
    expect(servedWebDomain(documentWith('<meta name="theme-color" content="#0969da" />'))).toBe('');
  });
});

describe('the served version', () => {
  it('is read from the element the application serves the page with, and empty without it', () => {
    expect(servedVersion(documentWith('<meta name="tovalk-version" content="1.4.0" />'))).toBe('1.4.0');
    expect(servedVersion(documentWith('<meta name="tovalk-web-domain" content="vpn.example.test" />'))).toBe('');
  });
});
