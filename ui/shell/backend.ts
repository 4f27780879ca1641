// The one hosted backend client of the interface. Sign-in, team data and
// both trace recorders share it, so the session set here is the session of
// every backend call. Loaded by the interface on first need (session.ts),
// never by the entry module: supabase-js with its realtime client is the
// largest part of the bundle, and the sign-in screen is drawn without it.
import { createClient, type SupabaseClient, type SupportedStorage } from "@supabase/supabase-js";
import { backendPublishableKey, backendUrl } from "./buildConfig";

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

const addresses = new WeakMap<SupabaseClient, { url: string; publishableKey: string }>();

export function createBackendClient(url: string, publishableKey: string): SupabaseClient {
  const client = createClient(url, publishableKey, {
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
