import { expect, it } from "vitest";
import { openableLink } from "./links";

it.each([
  ["https://example.com/a?b=1#c", "https://example.com/a?b=1#c"],
  ["http://127.0.0.1:5173/", "http://127.0.0.1:5173/"],
  ["HTTPS://Example.COM", "https://example.com/"],
  // A look-alike host shows as what it is; controls never reach the dialog or the opener.
  ["https://exаmple.com/", "https://xn--exmple-4nf.com/"],
  ["https://example.com/a\x1b[31mb", "https://example.com/a%1B[31mb"],
  ["file:///etc/passwd", null],
  ["vantrel://auth?token=x", null],
  ["javascript:alert(1)", null],
  ["mailto:a@example.com", null],
  ["not an address", null],
  ["", null],
])("%s -> %s", (uri, url) => {
  expect(openableLink(uri)).toBe(url);
});
