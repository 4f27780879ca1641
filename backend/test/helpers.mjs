// Shared fixtures of the contract suites: one in-memory backend per file,
// users and teams made directly in the database, and signed-in clients.
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { startLocalBackendServer } from "../local/server.mjs";
import { adminSecretHeaders } from "../local/admin.mjs";

export async function startBackend(options = {}) {
  const lines = [];
  const backend = await startLocalBackendServer({ port: 0, log: (l) => lines.push(l), ...options });
  backend.lines = lines;
  return backend;
}

// The header of the admin routes, read from the file as any client reads it.
export const adminHeaders = (backend) => adminSecretHeaders(backend.adminSecretFile);

let counter = 0;
export const uniqueEmail = (tag = "user") => `${tag}-${process.pid}-${++counter}@example.test`;

export function client(backend, options = {}) {
  return createClient(backend.url, backend.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocket, heartbeatIntervalMs: 60_000 },
    ...options,
  });
}

// A user, optionally a member of a fresh team (or of a given one).
export async function makeUser(backend, { team = true, teamId = null, fullName = null } = {}) {
  const email = uniqueEmail();
  const user = await backend.auth.createUser(email, { fullName });
  let tid = teamId;
  if (team && !tid) {
    const { rows } = await backend.db.query(`insert into public.teams (name) values ($1) returning id`, [`team of ${email}`]);
    tid = rows[0].id;
  }
  if (tid) await backend.db.query(`insert into public.team_members (team_id, user_id) values ($1, $2)`, [tid, user.id]);
  return { id: user.id, email, teamId: tid };
}

export async function signIn(backend, user, options) {
  const sb = client(backend, options);
  const sent = await sb.auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
  if (sent.error) throw sent.error;
  const { code } = backend.auth.latestCode(user.email);
  const { data, error } = await sb.auth.verifyOtp({ email: user.email, token: code, type: "email" });
  if (error) throw error;
  return { sb, session: data.session };
}

// A signed-in member of a fresh team.
export async function member(backend, opts) {
  const user = await makeUser(backend, opts);
  const { sb, session } = await signIn(backend, user);
  return { ...user, sb, session };
}

export function waitFor(predicate, timeoutMs = 5000, what = "condition") {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      let v;
      try {
        v = predicate();
      } catch (e) {
        return reject(e);
      }
      if (v) return resolve(v);
      if (Date.now() - started > timeoutMs) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 20);
    };
    tick();
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Raw HTTP against the server, for the cases a client library never sends.
export async function raw(backend, path, { method = "GET", headers = {}, body, token } = {}) {
  const res = await fetch(`${backend.url}${path}`, {
    method,
    headers: {
      apikey: backend.publishableKey,
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...(body !== undefined && typeof body !== "string" ? { "Content-Type": "application/json" } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  return { status: res.status, headers: res.headers, text, json };
}
