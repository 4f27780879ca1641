// Views that the first screen does not draw (dialogs, previews) are code of
// their own: the signed-in start parses only what it paints. Each is fetched
// in the background once the first screen is up, so opening one later does
// not wait for its code either.
import { createElement, useEffect, useState, type ComponentType, type ReactNode } from "react";

const loaders: (() => Promise<unknown>)[] = [];

// A loader of a module that is wanted later: fetched once (again after a
// failure), and in the background once the first screen is up.
export function deferredModule<M>(load: () => Promise<M>): () => Promise<M> {
  let loading: Promise<M> | null = null;
  const fetch = () => {
    if (!loading) {
      loading = load();
      loading.catch(() => (loading = null));
    }
    return loading;
  };
  loaders.push(fetch);
  return fetch;
}

// A component drawn from the module `load` answers (its export `name`):
// nothing until that has arrived, at once when it is there already.
// `preload` fetches it ahead, for a first screen that must draw it at once.
export function deferredView<P extends object>(
  load: () => Promise<Record<string, unknown>>,
  name: string,
): ComponentType<P> & { preload: () => Promise<unknown> } {
  let loaded: ComponentType<P> | null = null;
  const fetch = deferredModule(() => load().then((m) => (loaded = m[name] as ComponentType<P>)));
  return Object.assign(Deferred, { preload: fetch });
  function Deferred(props: P): ReactNode {
    const [View, setView] = useState<ComponentType<P> | null>(() => loaded);
    useEffect(() => {
      if (View) return;
      let alive = true;
      fetch().then(
        (v) => alive && setView(() => v),
        (e) => console.error(`[app] loading ${name} failed:`, e),
      );
      return () => {
        alive = false;
      };
    }, [View]);
    return View ? createElement(View, props) : null;
  }
}

// Fetches every deferred module; a failure waits for the module's next use.
export function preloadDeferredViews(): Promise<void> {
  return Promise.all(loaders.map((load) => load().catch(() => {}))).then(() => {});
}

// Runs `fn` once a frame has been painted and the page has a quiet moment,
// for work no screen waits on but that holds the page while it runs (the
// audio context starts the media framework). Answers a function that calls
// it off.
export function afterFirstPaint(fn: () => void, idleWaitMs = 2000): () => void {
  let called = false;
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let idle = 0;
  const run = () => {
    if (called) return;
    called = true;
    fn();
  };
  const idleThen = () => {
    timer = null;
    if (typeof requestIdleCallback === "function") idle = requestIdleCallback(run, { timeout: idleWaitMs });
    else timer = setTimeout(run, 0);
  };
  if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(() => (timer = setTimeout(idleThen, 0)));
  else timer = setTimeout(idleThen, 0);
  return () => {
    called = true;
    if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    if (idle && typeof cancelIdleCallback === "function") cancelIdleCallback(idle);
  };
}
