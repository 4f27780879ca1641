// Who may move the keyboard. Focus moves only on the user's own act: the act
// (a press, a key, a chosen command) takes a grant, and work that ends later
// (a file read, the code editor loading, a tab's next frame) moves focus only
// with that grant, while it still stands:
// - no key or press came since: the user has gone on elsewhere;
// - no dialog is open, other than one the act came from: it keeps the keyboard;
// - no other field holds it, unless that field held it at the act.
// A restore, a load or a reload has no grant and never takes the keyboard.

export interface FocusGrant {
  readonly inputs: number;
  readonly from: Element | null;
}

let inputs = 0;
let listening = false;

// Capture phase on the window: counted before any handler of the same event
// takes its grant, so the act's own key or press does not spend it.
function listen(): void {
  if (listening || typeof window === "undefined") return;
  listening = true;
  const seen = () => {
    inputs++;
  };
  window.addEventListener("keydown", seen, true);
  window.addEventListener("pointerdown", seen, true);
  window.addEventListener("mousedown", seen, true);
}
listen();

// Take it synchronously inside the handler of the user's act.
export function grantFocus(): FocusGrant {
  listen();
  return { inputs, from: document.activeElement };
}

const FIELD = 'input, textarea, select, [contenteditable=""], [contenteditable="true"]';
const DIALOG = '[role="dialog"], [role="alertdialog"], [aria-modal="true"]';

function shown(el: Element): boolean {
  for (let e: Element | null = el; e; e = e.parentElement) {
    if (e.hasAttribute("hidden")) return false;
    if (e instanceof HTMLElement && e.style.display === "none") return false;
  }
  return true;
}

export function mayTakeFocus(grant: FocusGrant | null | undefined, target: Element | null | undefined): boolean {
  if (!grant || !target?.isConnected || grant.inputs !== inputs) return false;
  // The dialog the act came from is closing because of it (quick open's pick).
  const from = grant.from;
  for (const d of document.querySelectorAll(DIALOG)) if (!d.contains(target) && !(from && d.contains(from)) && shown(d)) return false;
  const now = document.activeElement;
  if (now && now !== grant.from && !target.contains(now) && now.matches(FIELD)) return false;
  return true;
}

// Focuses `el` (or what `focus` names) when the grant still stands.
export function focusWithGrant(grant: FocusGrant | null | undefined, target: Element | null | undefined, focus?: () => void): boolean {
  if (!mayTakeFocus(grant, target)) return false;
  if (focus) focus();
  else (target as HTMLElement).focus();
  return true;
}
