// Links in terminal output. The emulator announces a clicked link on its
// element; the cell asks the user before anything opens.
export const TERMINAL_LINK_EVENT = "vantrel-terminal-link";

// The address to open for a clicked link: its normalised form (a host in
// another script shows as punycode, controls are escaped), only for http and
// https; null for any other scheme or text that is no address.
export function openableLink(uri: string): string | null {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  return url.href;
}
