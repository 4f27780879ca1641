// The sign-in form's first frame, drawn from the page's own markup (the
// template in index.html, the same markup SignInScreen renders) as soon as
// the host has said nothing is stored, long before the interface's code is
// evaluated. The interface then takes that very markup over (hydration), so
// the text typed, the focus and the caret stay where they are. Small on
// purpose: the entry's first module loads it.
import { hideBootScreen, releaseStartKeys } from "./bootScreen";
import { signUpPage, webDomain } from "./buildConfig";

export const FIRST_SIGNIN_TEMPLATE = "vantrel-first-signin";
// How long the brand mark may take to decode before the form is shown without it.
const MARK_WAIT_MS = 60;

let shown: HTMLElement | null = null;
let submitted = false;
let handedOver = false;
let coming = false;
let onSubmit: ((e: Event) => void) | null = null;

declare global {
  interface Window {
    __VANTREL_BOOTED__?: number;
  }
}

// The template's markup with the build's texts in place.
export function firstSignInMarkup(doc: Document = document): DocumentFragment | null {
  const template = doc.getElementById(FIRST_SIGNIN_TEMPLATE);
  if (!(template instanceof HTMLTemplateElement)) return null;
  const frag = template.content.cloneNode(true) as DocumentFragment;
  const hint = frag.querySelector(".vantrel-signin-hint .vantrel-signin-strong");
  const domain = frag.querySelector(".vantrel-signin-footer > span:last-child");
  if (hint) hint.textContent = signUpPage;
  if (domain) domain.textContent = webDomain;
  return frag;
}

// Puts the form in the empty root, focused; answers once it is painted.
// Does nothing once anything else is there.
export async function showStaticSignIn(): Promise<boolean> {
  const root = document.getElementById("root");
  const frag = firstSignInMarkup();
  if (!root || !frag || root.firstChild || shown) return false;
  coming = true;
  const mark = frag.querySelector("img");
  if (mark) {
    await Promise.race([mark.decode().catch(() => {}), new Promise((r) => setTimeout(r, MARK_WAIT_MS))]);
  }
  if (root.firstChild) return false; // the interface came first
  const screen = frag.firstElementChild as HTMLElement | null;
  if (!screen) return false;
  const form = frag.querySelector("form");
  // Until the interface takes over, a submit is held (the page must not
  // navigate) and made again by the interface.
  onSubmit = (e: Event) => {
    e.preventDefault();
    // once handed over, the interface's own handler takes the submit
    if (!handedOver) submitted = true;
  };
  form?.addEventListener("submit", onSubmit);
  root.appendChild(frag);
  hideBootScreen();
  shown = screen;
  (screen.querySelector("#vantrel-signin-email") as HTMLInputElement | null)?.focus();
  // What was typed meanwhile lands in the form.
  releaseStartKeys();
  // After a frame and the task behind it: the form has been painted.
  await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  window.__VANTREL_BOOTED__ ??= performance.now();
  return true;
}

// Whether the form is being drawn from markup (the host said nothing is stored).
export function staticSignInComing(): boolean {
  return coming;
}

// Whether the form drawn from markup is what the root holds now.
export function staticSignInShown(): boolean {
  return !!shown && shown.isConnected;
}

// The e-mail typed into the form before the interface took it over.
export function staticSignInEmail(): string {
  if (!staticSignInShown()) return "";
  return (shown!.querySelector("#vantrel-signin-email") as HTMLInputElement | null)?.value ?? "";
}

// Called just before the interface starts taking the form over: submits from
// now on reach its own handler.
export function handOverStaticSignIn(): void {
  handedOver = true;
}

// Called once the interface owns the form: whether a submit was held for it.
export function takeOverStaticSignIn(): boolean {
  const held = submitted;
  if (shown && onSubmit) shown.querySelector("form")?.removeEventListener("submit", onSubmit);
  shown = null;
  onSubmit = null;
  submitted = false;
  handedOver = false;
  return held;
}
