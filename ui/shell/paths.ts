// Path helpers for every part of the interface. A path that does not begin
// with "/" (typed by a user or given by another program: "C:\work\a") reads
// "\" as "/"; in an absolute
// POSIX path (every path the host hands out) a "\" is a byte of a name, so
// "/w/a\b" never stands for the file b in the folder /w/a.

export function withSlashes(path: string): string {
  return path.startsWith("/") ? path : path.replace(/\\/g, "/");
}

function normalise(path: string): string {
  return withSlashes(path).replace(/\/+$/, "");
}

export function basename(path: string): string {
  const p = normalise(path);
  const i = p.lastIndexOf("/");
  return i < 0 ? p : p.slice(i + 1);
}

// Always answers with "/"; a root-level or bare name answers itself.
export function dirname(path: string): string {
  const p = normalise(path);
  const i = p.lastIndexOf("/");
  return i > 0 ? p.slice(0, i) : p;
}

// A backslash is kept only for a folder written purely with backslashes.
export function joinPath(folder: string, name: string): string {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

// Names the host hands us are bytes. One that is not UTF-8 arrives with each
// stray byte (and any NUL) written as NUL and two upper-case hex digits; the
// host reads that text back to the same bytes, and no valid name looks like it,
// since no name holds a NUL. Kept as it is, such a name leads back to its file.
const RAW_BYTE = /\0([0-9A-F]{2})/g;

// The host's text for bytes a program wrote (git's C-quoted names).
export function nameFromBytes(bytes: Uint8Array): string {
  const decoder = new TextDecoder("utf-8", { fatal: true });
  let out = "";
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i];
    const len = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    if (b !== 0 && len > 0 && i + len <= bytes.length) {
      try {
        out += decoder.decode(bytes.subarray(i, i + len));
        i += len;
        continue;
      } catch {
        // not a whole character: the lead byte is escaped and the rest judged afresh
      }
    }
    out += "\0" + b.toString(16).toUpperCase().padStart(2, "0");
    i += 1;
  }
  return out;
}

export function hasRawBytes(name: string): boolean {
  return name.includes("\0");
}

// How a name is shown: each stray byte as \xFF, so look-alikes stay apart.
// Character by character (the NUL becomes "\x"), so any slice of a name shows
// the same way as the whole.
export function displayName(name: string): string {
  return hasRawBytes(name) ? name.replaceAll("\0", "\\x") : name;
}

// A name edited in its shown form back to the name to use: what the user
// left of the shown text keeps its raw bytes; only what was typed or
// changed is taken as written.
export function editedRawName(raw: string, edited: string): string {
  if (!hasRawBytes(raw)) return edited;
  const units: { raw: string; shown: string }[] = [];
  for (let i = 0; i < raw.length; ) {
    if (raw[i] === "\0" && /^[0-9A-F]{2}$/.test(raw.slice(i + 1, i + 3))) {
      units.push({ raw: raw.slice(i, i + 3), shown: `\\x${raw.slice(i + 1, i + 3)}` });
      i += 3;
    } else {
      units.push({ raw: raw[i], shown: raw[i] });
      i += 1;
    }
  }
  let start = 0;
  let head = 0;
  while (head < units.length && edited.startsWith(units[head].shown, start)) start += units[head++].shown.length;
  let end = edited.length;
  let tail = units.length;
  while (tail > head && end - units[tail - 1].shown.length >= start && edited.slice(end - units[tail - 1].shown.length, end) === units[tail - 1].shown)
    end -= units[--tail].shown.length;
  const kept = (from: number, to: number) => units.slice(from, to).map((u) => u.raw).join("");
  return kept(0, head) + edited.slice(start, end) + kept(tail, units.length);
}

// Text a program wrote, for reading rather than naming: stray bytes become U+FFFD.
export function textOfOutput(text: string): string {
  return hasRawBytes(text) ? text.replace(RAW_BYTE, (_, hex: string) => (hex === "00" ? "\0" : "\uFFFD")) : text;
}
