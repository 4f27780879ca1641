// The booting screen of the page's own markup (index.html): drawn in the
// page's first frame, before any script, and kept until the first real
// screen (the sign-in form or the signed-in interface) takes its place in
// the same frame, so the window is never blank in between.
//
// Until the first real screen is up, keys have nowhere to go: they are
// held, and handed to that screen once its handlers are in place. Small on purpose: the
// entry's first module loads it.

export const BOOT_SCREEN_ID = "vantrel-boot";
// A start far slower than usual still hands over its keys, but no more.
const MAX_HELD_KEYS = 64;

type HeldKey = Pick<KeyboardEventInit, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey" | "repeat">;

let held: HeldKey[] | null = null;
let holder: ((e: KeyboardEvent) => void) | null = null;

export function bootScreenShown(doc: Document = document): boolean {
  return !!doc.getElementById(BOOT_SCREEN_ID);
}

// Called where the first real screen is committed, so both are one frame.
export function hideBootScreen(doc: Document = document): void {
  doc.getElementById(BOOT_SCREEN_ID)?.remove();
}

export function holdStartKeys(win: Window = window): void {
  if (holder || !bootScreenShown(win.document)) return;
  held = [];
  holder = (e: KeyboardEvent) => {
    if (!held) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (held.length < MAX_HELD_KEYS) {
      held.push({ key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey, repeat: e.repeat });
    }
  };
  win.addEventListener("keydown", holder, true);
}

const isTextField = (el: Element | null): el is HTMLInputElement | HTMLTextAreaElement =>
  (el instanceof HTMLInputElement && !el.disabled && !el.readOnly) || (el instanceof HTMLTextAreaElement && !el.disabled && !el.readOnly);

// The held keys, in order, to whatever has the keyboard now: a plain
// character typed into a text field as the user would have typed it, every
// other key (the shortcuts) as a key press its handlers hear.
export function releaseStartKeys(win: Window = window): void {
  if (holder) win.removeEventListener("keydown", holder, true);
  holder = null;
  const keys = held ?? [];
  held = null;
  const doc = win.document;
  for (const k of keys) {
    const target = doc.activeElement ?? doc.body;
    const plain = typeof k.key === "string" && [...k.key].length === 1 && !k.ctrlKey && !k.metaKey && !k.altKey;
    const event = new KeyboardEvent("keydown", { ...k, bubbles: true, cancelable: true, composed: true });
    const taken = !target.dispatchEvent(event);
    if (!taken && plain && isTextField(target)) doc.execCommand("insertText", false, k.key);
  }
}

// For tests: the hold as it stands.
export function heldKeyCount(): number {
  return held?.length ?? 0;
}
