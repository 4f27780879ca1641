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
export function deferredView<P extends object>(
  load: () => Promise<Record<string, unknown>>,
  name: string,
): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  const fetch = deferredModule(() => load().then((m) => (loaded = m[name] as ComponentType<P>)));
  return function Deferred(props: P): ReactNode {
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
  };
}

// Fetches every deferred module; a failure waits for the module's next use.
export function preloadDeferredViews(): Promise<void> {
  return Promise.all(loaders.map((load) => load().catch(() => {}))).then(() => {});
}
