// Dialogs and pickers are drawn above the whole face, never inside the pane
// that opened them: a pane's content is its own stacking context, so a
// backdrop drawn there leaves the other panes bright and pressable. Each face
// holds one host at its root (hidden with the face); without one, the body.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

const HostContext = createContext<HTMLElement | null>(null);

export function OverlayHost({ children }: { children: ReactNode }) {
  const [host, setHost] = useState<HTMLElement | null>(null);
  return (
    <HostContext.Provider value={host}>
      {children}
      <div className="vt-overlay-host" ref={setHost} data-testid="overlay-host" />
    </HostContext.Provider>
  );
}

export function Overlay({ children }: { children: ReactNode }) {
  const host = useContext(HostContext);
  return createPortal(children, host ?? document.body);
}

// The open layers, oldest first: Escape closes only the newest, so one press
// never closes a dialog and the one under it.
const layers: object[] = [];

export function useOverlayLayer(): () => boolean {
  const [own] = useState(() => {
    const token = {};
    return { token, isTop: () => layers[layers.length - 1] === token };
  });
  useEffect(() => {
    layers.push(own.token);
    return () => {
      const i = layers.lastIndexOf(own.token);
      if (i >= 0) layers.splice(i, 1);
    };
  }, [own]);
  return own.isTop;
}

// A press on a backdrop closes its dialog at the button's going down; the
// rest of that press (its release and click) would land on whatever lay
// under the backdrop, so it is taken here before anything hears it.
let pending: (() => void) | null = null;

export function swallowRestOfPress(): void {
  if (typeof window === "undefined") return;
  pending?.();
  const stop = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
  };
  const swallowed = ["pointerup", "mouseup", "click", "auxclick", "contextmenu"];
  const timers: ReturnType<typeof setTimeout>[] = [];
  const done = () => {
    if (pending === done) pending = null;
    timers.forEach(clearTimeout);
    for (const type of swallowed) window.removeEventListener(type, stop, true);
    window.removeEventListener("mouseup", released, true);
    for (const type of ["mousedown", "keydown"]) window.removeEventListener(type, done, true);
  };
  // The click comes in the same task as the release; a release whose click
  // never comes (the press moved) lets go at the next task. A new press or
  // a key is the user's next act, never the rest of this one; a release
  // that never reached the window lets go in the end.
  const released = () => {
    timers.push(setTimeout(done, 0));
  };
  for (const type of swallowed) window.addEventListener(type, stop, true);
  window.addEventListener("mouseup", released, true);
  for (const type of ["mousedown", "keydown"]) window.addEventListener(type, done, true);
  timers.push(setTimeout(done, 10_000));
  pending = done;
}

// Tests press without releasing; each test starts with no press pending.
export function resetOverlaysForTests(): void {
  pending?.();
  layers.length = 0;
}

// The backdrop's own press: nothing under it takes the focus or the press.
export function onBackdropPress(e: { target: EventTarget; currentTarget: EventTarget; preventDefault: () => void }, close: () => void): void {
  if (e.target !== e.currentTarget) return;
  e.preventDefault();
  swallowRestOfPress();
  close();
}
