import type { Terminal } from "@xterm/xterm";

// Text that reaches a terminal as a paste or a drop. It comes from anywhere
// (a web page the user copied from, a file name, a teammate's skill), so it
// must stay text: ESC and the other C0 controls but tab and line breaks, DEL
// and the C1 controls (a lone 0x9B is a CSI) would otherwise end a bracketed
// paste early, or act as keys (^C, ^D, ^Z) where the program reads none.
const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f\x80-\x9f]/g;

export function pasteText(text: string): string {
  return text.replace(CONTROLS, "");
}

export const PASTE_START = "\x1b[200~";
export const PASTE_END = "\x1b[201~";

// Dropped team text goes in as one paste, never as typed lines: the shell
// holds it on the prompt line. Line breaks become carriage returns, as the
// emulator sends them for the user's own pastes.
export function bracketedPaste(text: string): string {
  return PASTE_START + pasteText(text.replace(/\r\n?|\n/g, "\r")) + PASTE_END;
}

// A dropped file stands for its path, quoted for the shell as one word.
export function shellQuoted(path: string): string {
  if (/^[\w@%+=:,./-]+$/.test(path)) return path;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

// What a drop carries as text: the paths of dropped files (from their
// file: addresses), else its plain text; null when neither.
export function droppedText(data: Pick<DataTransfer, "getData" | "types">): string | null {
  const types = [...data.types];
  if (types.includes("text/uri-list")) {
    const paths: string[] = [];
    for (const line of data.getData("text/uri-list").split(/\r?\n/)) {
      const entry = line.trim();
      if (entry === "" || entry.startsWith("#")) continue;
      let url: URL;
      try {
        url = new URL(entry);
      } catch {
        continue;
      }
      if (url.protocol !== "file:" || (url.host !== "" && url.host !== "localhost")) continue;
      try {
        paths.push(shellQuoted(decodeURIComponent(url.pathname)));
      } catch {
        // an escape that is no UTF-8: not a path we can type
      }
    }
    if (paths.length > 0) return paths.join(" ") + " ";
  }
  if (types.includes("text/plain")) {
    const text = data.getData("text/plain");
    if (text !== "") return text;
  }
  return null;
}

// Drags of our own (a spawn, a tab) are the cell's and the panel's to take.
const ownDrag = (types: readonly string[]) => types.some((t) => t.startsWith("application/x-vantrel-"));
const carriesText = (types: readonly string[]) =>
  !ownDrag(types) && (types.includes("text/plain") || types.includes("text/uri-list"));

// Every way text reaches the emulator as a paste (the clipboard by
// Ctrl+Shift+V, Shift+Insert or the context menu, the primary selection by a
// middle click, a drop) passes here, ahead of the emulator's own handlers: it
// pastes only the cleaned text, which the emulator then wraps in the
// program's bracketed paste markers itself.
export function cleanPastes(term: Pick<Terminal, "paste" | "focus" | "modes" | "textarea">, element: HTMLElement): () => void {
  const paste = (text: string) => {
    const clean = pasteText(text);
    if (clean !== "") term.paste(clean);
  };
  // Ctrl+V is the program's key (quoted insert, Claude Code's image paste,
  // vim's block selection) and the emulator sends it; the web view pastes the
  // clipboard on it as well, and a paste right behind a quoted insert loses
  // its opening marker to it: the shell would run the pasted lines.
  let ctrlV = false;
  const onKeyDown = (e: KeyboardEvent) => {
    ctrlV = e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey && e.key.toLowerCase() === "v";
  };
  const onKeyUp = () => {
    ctrlV = false;
  };
  const onPaste = (e: ClipboardEvent) => {
    e.preventDefault();
    e.stopPropagation();
    if (ctrlV) return;
    paste(e.clipboardData?.getData("text/plain") ?? "");
  };
  // The web view pastes the primary selection where a middle button is
  // released over a text field: the emulator's own field follows the
  // cursor, so it is brought under the pointer at the press. A program that
  // reads the mouse gets the button instead, unless Shift is held.
  const onMouseDown = (e: MouseEvent) => {
    const field = term.textarea;
    if (e.button !== 1 || !field || (term.modes.mouseTrackingMode !== "none" && !e.shiftKey)) return;
    const box = (field.offsetParent ?? element).getBoundingClientRect();
    Object.assign(field.style, {
      left: `${e.clientX - box.left - 10}px`,
      top: `${e.clientY - box.top - 10}px`,
      width: "20px",
      height: "20px",
      zIndex: "1000",
    });
    term.focus();
  };
  const onDragOver = (e: DragEvent) => {
    if (!e.dataTransfer || !carriesText([...e.dataTransfer.types])) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onDrop = (e: DragEvent) => {
    if (!e.dataTransfer || !carriesText([...e.dataTransfer.types])) return;
    e.preventDefault();
    const text = droppedText(e.dataTransfer);
    if (text === null) return;
    paste(text);
    term.focus();
  };
  const listeners: [string, (e: never) => void][] = [
    ["keydown", onKeyDown],
    ["keyup", onKeyUp],
    ["paste", onPaste],
    ["mousedown", onMouseDown],
    ["dragover", onDragOver],
    ["drop", onDrop],
  ];
  for (const [type, fn] of listeners) element.addEventListener(type, fn as EventListener, true);
  return () => {
    for (const [type, fn] of listeners) element.removeEventListener(type, fn as EventListener, true);
  };
}
