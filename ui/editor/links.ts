// Only web and mail links leave the page; the host matches schemes case-sensitively.
export function externalLinkTarget(href: string | null | undefined): string | null {
  if (!href) return null;
  const m = /^(https?|mailto):/i.exec(href.trim());
  if (!m) return null;
  const trimmed = href.trim();
  return m[1].toLowerCase() + trimmed.slice(m[1].length);
}
