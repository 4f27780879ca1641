// Signed-in real clients of a local backend started by a test, with every
// request recorded and chosen URLs answered 500 (a network error would be
// retried by the client for seconds).
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import type { LocalBackend } from "../../../backend/local/server.mjs";

export interface TestUser {
  id: string;
  email: string;
  sb: SupabaseClient;
  urls: string[];
  failing: RegExp[];
}

let n = 0;

export async function newTeam(backend: LocalBackend, name = "team"): Promise<string> {
  const { rows } = await backend.db.query(`insert into public.teams (name) values ($1) returning id`, [name]);
  return String(rows[0].id);
}

export async function signedInUser(backend: LocalBackend, teams: string[] = [], fullName: string | null = null): Promise<TestUser> {
  const email = `ui-${process.pid}-${++n}@example.test`;
  const user = await backend.auth.createUser(email, { fullName });
  for (const t of teams) await backend.db.query(`insert into public.team_members (team_id, user_id) values ($1, $2)`, [t, user.id]);
  const who: TestUser = { id: user.id, email, sb: null as unknown as SupabaseClient, urls: [], failing: [] };
  const fetcher: typeof fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    who.urls.push(decodeURIComponent(url.replace(backend.url, "")));
    if (who.failing.some((re) => re.test(url))) {
      return new Response(JSON.stringify({ message: "backend failed", code: "XX000" }), { status: 500, headers: { "Content-Type": "application/json" } });
    }
    return fetch(input, init);
  };
  who.sb = createClient(backend.url, backend.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, storageKey: `ui-test-${n}` },
    realtime: { transport: WebSocket as never, heartbeatIntervalMs: 60_000 },
    global: { fetch: fetcher },
  });
  const sent = await who.sb.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  if (sent.error) throw sent.error;
  const { error } = await who.sb.auth.verifyOtp({ email, token: backend.auth.latestCode(email)!.code, type: "email" });
  if (error) throw error;
  who.urls.length = 0;
  return who;
}
