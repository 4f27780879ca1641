// The one hosted backend client of the interface. Sign-in, team data and
// both trace recorders share it, so the session set here is the session of
// every backend call. Loaded by the interface on first need (session.ts),
// never by the entry module: supabase-js with its realtime client is the
// largest part of the bundle, and the sign-in screen is drawn without it.
import { createClient, type SupabaseClient, type SupportedStorage } from "@supabase/supabase-js";
import { backendPublishableKey, backendUrl } from "./buildConfig";
import { takeEarlyUserCheck } from "./bootReads";

export { isAuthApiError, isAuthSessionMissingError } from "@supabase/supabase-js";

// The client keeps its session in memory only. The program's persisted copy
// is the session store file; a second copy in the web view's storage would
// be refreshed by the client on its own at the next start and spend the
// refresh token that the store file still holds.
function memoryStorage(): SupportedStorage {
  const items = new Map<string, string>();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

// Requests of the shared client made while a deadline is armed are cut off
// when it passes, so a backend that takes a connection and never answers
// cannot hold the boot.
let deadline: AbortSignal | null = null;

// The boot's early check of the stored token answers the client's own
// request for the user, under the request's signal. Should the early request
// have failed on the way (the backend not up yet, say), the client's request
// is made after all.
function answeredEarly(early: Promise<Response>, input: RequestInfo | URL, init: RequestInit | undefined): Promise<Response> {
  const signal = init?.signal;
  if (signal?.aborted) return Promise.reject(signal.reason);
  return new Promise<Response>((resolve, reject) => {
    const onAbort = () => reject(signal!.reason);
    signal?.addEventListener("abort", onAbort, { once: true });
    early.then(
      (response) => {
        signal?.removeEventListener("abort", onAbort);
        resolve(response);
      },
      () => {
        signal?.removeEventListener("abort", onAbort);
        if (signal?.aborted) reject(signal.reason);
        else fetch(input, init).then(resolve, reject);
      },
    );
  });
}

const boundedFetch: typeof fetch = (input, init) => {
  const cut = deadline;
  let signal: AbortSignal | undefined = init?.signal ?? undefined;
  if (cut) {
    const own = init?.signal;
    signal = cut;
    if (own) {
      const both = new AbortController();
      const stop = () => both.abort();
      if (own.aborted || cut.aborted) both.abort();
      own.addEventListener("abort", stop, { once: true });
      cut.addEventListener("abort", stop, { once: true });
      signal = both.signal;
    }
  }
  const bounded = cut ? { ...init, signal } : init;
  const early = takeEarlyUserCheck(input, init);
  if (early) return answeredEarly(early, input, bounded);
  return fetch(input, bounded);
};

// Runs `run` with every request it starts through the shared client cut off
// after `ms`; requests made after that are not affected.
export async function withRequestDeadline<T>(ms: number, run: () => Promise<T>): Promise<T> {
  const controller = new AbortController();
  const disarm = () => {
    if (deadline === controller.signal) deadline = null;
  };
  const timer = setTimeout(() => {
    disarm();
    controller.abort(new DOMException("the backend did not answer in time", "TimeoutError"));
  }, ms);
  deadline = controller.signal;
  try {
    return await run();
  } finally {
    clearTimeout(timer);
    disarm();
  }
}

const addresses = new WeakMap<SupabaseClient, { url: string; publishableKey: string }>();

export function createBackendClient(url: string, publishableKey: string): SupabaseClient {
  const client = createClient(url, publishableKey, {
    global: { fetch: boundedFetch },
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      storage: memoryStorage(),
      storageKey: "vantrel-auth",
    },
  });
  addresses.set(client, { url, publishableKey });
  return client;
}

export let supabase: SupabaseClient = createBackendClient(backendUrl, backendPublishableKey);

// Tests put a client of their own here (ESM live binding: importers see it).
export function setBackendClient(client: SupabaseClient): void {
  supabase = client;
}

// A client that never touches the shared session, for checking a pair of
// tokens before they replace the signed-in user's.
export function createProbeClient(): SupabaseClient {
  const { url, publishableKey } = addresses.get(supabase) ?? { url: backendUrl, publishableKey: backendPublishableKey };
  return createClient(url, publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, storage: memoryStorage(), storageKey: "vantrel-auth-probe" },
  });
}
