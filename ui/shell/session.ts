// Session and sign-in.
//
//   saveSession(session)          write key `session` of "vantrel-session.json" (the three token fields only)
//   sendSignInCode(email)         ask the backend to e-mail a one-time code; existing accounts only; throws the backend's message
//   verifySignInCode(email, code) verify the code, store and answer the session; throws the backend's message
//   sessionFromDeepLink(url)      a session from a "vantrel://auth/callback" link, stored; else null
//   listenForAuthDeepLinks(h)     hand h the first session of each later delivery of links; answers the stop function
//   onAuthLinkFailure(show)       show why a sign-in link did not sign in (one given before is shown at once)
//   sessionFromLaunchDeepLinks()  a session from the links the program was started with, else null
//   restoreSession()              the stored session, set on the client; null without one (a refused one is deleted)
//   signOut()                     end the session at the backend, then delete the stored one
//   setAccountSwitchPrompt(ask)   replace the in-page question asked before a link signs in another account
//   setAccountLeave(leave)        what ends the signed-in interface when a link switches accounts; answers its remover
//   brandMarkUrl                  the brand mark image among the interface files
//
// Tokens the client refreshes by itself are written back to the store file,
// since the backend rotates refresh tokens. No token is ever logged.
//
// The backend client (with its realtime part) is loaded on first need, so
// the sign-in screen is drawn before it is evaluated.
import type { AuthError, Session, SupabaseClient } from "@supabase/supabase-js";
import { onDeepLink } from "../host/services";
import type { UnlistenFn } from "../host";
import { dropEarlyStoredRead, readLaunchLinks, readStoredSessionValue, sessionStoreFile } from "./bootReads";
import { clearUnsaved } from "./recovery";

export { SESSION_STORE_FILE } from "./bootReads";
export const loadBackend = () => import("./backend");
async function client(): Promise<SupabaseClient> {
  const backend = await loadBackend();
  writeBackRefreshedTokens(backend.supabase);
  return backend.supabase;
}
export const brandMarkUrl = "/assets/vantrel-mark-CWyW68HH.png";
const AUTH_LINK_PREFIX = "vantrel://auth/callback";

export interface StoredSession {
  access_token: string;
  refresh_token: string;
  expires_at: number;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

// A backend that has not settled the restore by then counts as unreachable.
export const RESTORE_DEADLINE_MS = 8000;

const settleWithin = <T>(ms: number, p: Promise<T>): Promise<T | "late"> =>
  new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve("late"), ms);
    p.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });

// ---------------------------------------------------------------- the store file

const sessionStore = sessionStoreFile;

// Writes of the file, one after another in the order asked.
let writes: Promise<void> = Promise.resolve();
function enqueue(op: () => Promise<void>): Promise<void> {
  const run = writes.then(op);
  writes = run.catch(() => {});
  return run;
}

const tokensOf = (s: { access_token: string; refresh_token: string }) => `${s.access_token}\n${s.refresh_token}`;
let lastStored: string | null = null;
// Off after a sign-out until the next sign-in, so that a late token refresh
// cannot bring a signed-out session back into the file.
let keepWritingBack = true;

export function saveSession(session: Session): Promise<void> {
  const stored: StoredSession = {
    access_token: session.access_token,
    refresh_token: session.refresh_token,
    expires_at: session.expires_at ?? Math.floor(Date.now() / 1000) + (session.expires_in ?? 0),
  };
  lastStored = tokensOf(stored);
  keepWritingBack = true;
  dropEarlyStoredRead();
  return enqueue(async () => {
    const store = await sessionStore();
    await store.set("session", stored);
    await store.save();
  });
}

function forgetStoredSession(): Promise<void> {
  lastStored = null;
  dropEarlyStoredRead();
  return enqueue(async () => {
    const store = await sessionStore();
    await store.delete("session");
    await store.save();
  });
}

function readStored(value: unknown): StoredSession | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.access_token !== "string" || !v.access_token) return null;
  if (typeof v.refresh_token !== "string" || !v.refresh_token) return null;
  return { access_token: v.access_token, refresh_token: v.refresh_token, expires_at: typeof v.expires_at === "number" ? v.expires_at : 0 };
}

// Every session change that carries tokens not yet in the file is written.
let watched: SupabaseClient | null = null;
function writeBackRefreshedTokens(client: SupabaseClient): void {
  if (watched === client) return;
  watched = client;
  client.auth.onAuthStateChange((_event, session) => {
    if (watched !== client || !keepWritingBack) return;
    if (!session?.access_token || !session.refresh_token) return;
    if (tokensOf(session) === lastStored) return;
    saveSession(session).catch((e) => console.warn("[auth.session] storing refreshed tokens failed:", messageOf(e)));
  });
}

// ---------------------------------------------------------------- code sign-in

export async function sendSignInCode(email: string): Promise<void> {
  const supabase = await client();
  const { error } = await supabase.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  if (error) throw new Error(error.message);
}

export async function verifySignInCode(email: string, code: string): Promise<Session> {
  const supabase = await client();
  const { data, error } = await supabase.auth.verifyOtp({ email, token: code, type: "email" });
  if (error) throw new Error(error.message);
  if (!data.session) throw new Error("Sign-in succeeded but no session was returned.");
  await saveSession(data.session);
  return data.session;
}

// ---------------------------------------------------------------- deep links

// The tokens of a sign-in link: from its query when it has one, else from its fragment.
export function authLinkTokens(url: string): { access_token: string; refresh_token: string } | null {
  if (typeof url !== "string" || !url.startsWith(AUTH_LINK_PREFIX)) return null;
  const question = url.indexOf("?");
  const hash = url.indexOf("#");
  let params: string;
  if (question >= 0) params = url.slice(question + 1, hash > question ? hash : undefined);
  else if (hash >= 0) params = url.slice(hash + 1);
  else return null;
  if (!params) return null;
  const query = new URLSearchParams(params);
  const access_token = query.get("access_token");
  const refresh_token = query.get("refresh_token");
  if (!access_token || !refresh_token) return null;
  return { access_token, refresh_token };
}

export interface AccountSwitch {
  currentEmail: string | null;
  nextEmail: string | null;
}
export type AccountSwitchPrompt = (info: AccountSwitch) => Promise<boolean>;

// A small dialog of its own, so it works whatever view is showing.
function askInPage({ currentEmail, nextEmail }: AccountSwitch): Promise<boolean> {
  if (typeof document === "undefined" || !document.body) return Promise.resolve(false);
  return new Promise((resolve) => {
    const backdrop = document.createElement("div");
    backdrop.setAttribute("data-testid", "account-switch");
    backdrop.style.cssText =
      "position:fixed;inset:0;z-index:2147483647;display:grid;place-items:center;background:rgba(0,0,0,0.6);font:14px system-ui,sans-serif";
    const panel = document.createElement("div");
    panel.setAttribute("role", "alertdialog");
    panel.setAttribute("aria-modal", "true");
    panel.setAttribute("aria-labelledby", "account-switch-title");
    panel.style.cssText =
      "max-width:420px;padding:20px;border-radius:10px;border:1px solid var(--hairline,#262626);background:var(--surface,#141414);color:var(--text,#fafafa)";
    const title = document.createElement("h2");
    title.id = "account-switch-title";
    title.textContent = "Switch account?";
    title.style.cssText = "margin:0 0 8px;font-size:16px";
    const text = document.createElement("p");
    text.style.cssText = "margin:0 0 16px;color:var(--muted,#a3a3a3);line-height:1.5";
    text.textContent = `A sign-in link for ${nextEmail ?? "another account"} was opened. You are signed in as ${currentEmail ?? "another account"}.`;
    const row = document.createElement("div");
    row.style.cssText = "display:flex;gap:8px;justify-content:flex-end";
    const stay = document.createElement("button");
    stay.type = "button";
    stay.textContent = "Stay signed in";
    const change = document.createElement("button");
    change.type = "button";
    change.textContent = "Switch account";
    const done = (answer: boolean) => {
      document.removeEventListener("keydown", onKey, true);
      backdrop.remove();
      resolve(answer);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        done(false);
      }
    };
    stay.addEventListener("click", () => done(false));
    change.addEventListener("click", () => done(true));
    document.addEventListener("keydown", onKey, true);
    row.append(stay, change);
    panel.append(title, text, row);
    backdrop.append(panel);
    document.body.append(backdrop);
    stay.focus();
  });
}

let askAccountSwitch: AccountSwitchPrompt = askInPage;
export function setAccountSwitchPrompt(ask: AccountSwitchPrompt | null): void {
  askAccountSwitch = ask ?? askInPage;
}

// A switch of account is a sign-out, then a sign-in: once the user agreed,
// the signed-in interface of the account that goes is ended first (its
// assistant, tasks and terminals with it), while the client still holds that
// account. Answers false to stay signed in (the user kept unsaved work).
export type AccountLeave = () => Promise<boolean>;
let leaveAccount: AccountLeave | null = null;
export function setAccountLeave(leave: AccountLeave): () => void {
  leaveAccount = leave;
  return () => {
    if (leaveAccount === leave) leaveAccount = null;
  };
}

// null: not a sign-in link at all; `failed`: one that did not sign in, and why.
type LinkOutcome = { session: Session } | { declined: true } | { failed: string } | null;

// A sign-in link that reaches the program either signs in or says why not:
// the sign-in screen shows the last reason, also one given before it was
// drawn (a link the program was started with).
let linkFailureShown: ((message: string) => void) | null = null;
let pendingLinkFailure: string | null = null;
function reportLinkFailure(message: string): void {
  if (linkFailureShown) linkFailureShown(message);
  else pendingLinkFailure = message;
}
export function onAuthLinkFailure(show: (message: string) => void): () => void {
  linkFailureShown = show;
  if (pendingLinkFailure !== null) {
    const message = pendingLinkFailure;
    pendingLinkFailure = null;
    show(message);
  }
  return () => {
    if (linkFailureShown === show) linkFailureShown = null;
  };
}
const linkRefused = (why: string) => ({ failed: `This sign-in link didn’t sign you in: ${why.replace(/\.$/, "")}. Sign in with a code instead.` });

// Links are handled one at a time, so two of them never ask at once.
let linkChain: Promise<unknown> = Promise.resolve();

function signInWithLink(url: string): Promise<LinkOutcome> {
  const run = linkChain.then(() =>
    linkSession(url).catch((e: unknown): LinkOutcome => {
      console.warn("[auth.deeplink] handling a sign-in link failed:", messageOf(e));
      return linkRefused(messageOf(e) || "it could not be checked");
    }),
  );
  linkChain = run.catch(() => {});
  return run;
}

async function linkSession(url: string): Promise<LinkOutcome> {
  const tokens = authLinkTokens(url);
  if (!tokens) return typeof url === "string" && url.startsWith(AUTH_LINK_PREFIX) ? linkRefused("it carries no session") : null;
  const supabase = await client();
  const { createProbeClient } = await loadBackend();

  // Check the link's tokens on a client of their own first: a refused link
  // must not disturb the session of the running program.
  const probe = createProbeClient();
  const checked = await probe.auth.setSession(tokens);
  if (checked.error || !checked.data.session) {
    console.warn("[auth.deeplink] setSession failed:", checked.error?.message ?? "no session");
    return linkRefused(checked.error?.message || "the backend gave no session for it");
  }
  const next = checked.data.session;

  const { data: current } = await supabase.auth.getSession();
  const currentUser = current.session?.user;
  if (currentUser && currentUser.id !== next.user.id) {
    const yes = await askAccountSwitch({ currentEmail: currentUser.email ?? null, nextEmail: next.user.email ?? null }).catch(() => false);
    const left =
      yes &&
      (!leaveAccount ||
        (await leaveAccount().catch((e: unknown) => {
          console.warn("[auth.deeplink] ending the signed-in interface failed:", messageOf(e));
          return false;
        })));
    if (!left) {
      await probe.auth.signOut({ scope: "local" }).catch(() => {});
      console.warn("[auth.deeplink] sign-in link for another account declined");
      return { declined: true };
    }
    // The account that goes is signed out as "Sign out" does it.
    await signOut().catch((e: unknown) => console.warn("[auth.deeplink] signing out the previous account failed:", messageOf(e)));
  }

  const { data, error } = await supabase.auth.setSession({ access_token: next.access_token, refresh_token: next.refresh_token });
  if (error || !data.session) {
    console.warn("[auth.deeplink] setSession failed:", error?.message ?? "no session");
    return linkRefused(error?.message || "the backend gave no session for it");
  }
  await saveSession(data.session);
  return { session: data.session };
}

export async function sessionFromDeepLink(url: string): Promise<Session | null> {
  const outcome = await signInWithLink(url);
  return outcome && "session" in outcome ? outcome.session : null;
}

export function listenForAuthDeepLinks(handler: (session: Session) => void): () => void {
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  const deliver = async (urls: unknown) => {
    if (!Array.isArray(urls)) return;
    let failed: string | null = null;
    for (const url of urls) {
      if (stopped) return;
      if (typeof url !== "string") continue;
      const outcome = await signInWithLink(url);
      if (!outcome) continue;
      if ("failed" in outcome) {
        failed = outcome.failed;
        continue;
      }
      if ("session" in outcome && !stopped) handler(outcome.session);
      return; // a session or a declined switch ends this delivery
    }
    if (failed && !stopped) reportLinkFailure(failed);
  };
  onDeepLink((urls) => {
    deliver(urls).catch((e) => console.warn("[auth.deeplink] handling a sign-in link failed:", messageOf(e)));
  }).then(
    (fn) => {
      if (stopped) fn();
      else unlisten = fn;
    },
    (e) => console.warn("[auth.deeplink] listen failed:", messageOf(e)),
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

export async function sessionFromLaunchDeepLinks(): Promise<Session | null> {
  try {
    const urls = await settleWithin(RESTORE_DEADLINE_MS, readLaunchLinks());
    if (urls === "late") throw new Error("the host did not answer in time");
    if (!urls || urls.length === 0) return null;
    let failed: string | null = null;
    for (const url of urls) {
      const outcome = await signInWithLink(url);
      if (outcome && "session" in outcome) return outcome.session;
      if (outcome && "failed" in outcome) failed = outcome.failed;
    }
    if (failed) reportLinkFailure(failed);
    return null;
  } catch (e) {
    console.error("[auth.deeplink] getCurrent() failed:", messageOf(e));
    return null;
  }
}

// ---------------------------------------------------------------- restore and sign-out

// True when the backend itself turned the tokens down; a network failure,
// a server fault or a rate limit is not a refusal.
function refused(error: AuthError, { isAuthApiError, isAuthSessionMissingError }: Awaited<ReturnType<typeof loadBackend>>): boolean {
  if (isAuthSessionMissingError(error) || error.name === "AuthInvalidJwtError") return true;
  return isAuthApiError(error) && error.status >= 400 && error.status < 500 && error.status !== 408 && error.status !== 429;
}

// The restore takes its turn among the links: a link that comes while the
// stored session is being restored meets that account, and asks to switch.
export function restoreSession(): Promise<Session | null> {
  const run = linkChain.then(restoreStoredSession);
  linkChain = run.catch(() => {});
  return run;
}

async function restoreStoredSession(): Promise<Session | null> {
  let stored: StoredSession | null;
  try {
    // The host answers every call; should an answer still not come, the
    // boot goes on without it rather than stay on its booting screen.
    const value = await settleWithin(RESTORE_DEADLINE_MS, readStoredSessionValue());
    if (value === "late") throw new Error("the host did not answer in time");
    stored = readStored(value);
  } catch (e) {
    console.warn("[auth.session] reading the stored session failed:", messageOf(e));
    return null;
  }
  if (!stored) return null;
  lastStored = tokensOf(stored);
  keepWritingBack = true;
  const tokens = { access_token: stored.access_token, refresh_token: stored.refresh_token };
  // One bound for all of it: the backend client's loading, its requests
  // (cut off at the bound) and whatever else might not settle.
  const attempt = (async () => {
    const supabase = await client();
    const backend = await loadBackend();
    return backend.withRequestDeadline(RESTORE_DEADLINE_MS, () => supabase.auth.setSession(tokens));
  })();
  const outcome = await settleWithin(RESTORE_DEADLINE_MS + 1000, attempt).catch((e: unknown) => ({ thrown: e }));
  if (outcome === "late" || "thrown" in outcome) {
    const why = outcome === "late" ? "no answer in time" : messageOf(outcome.thrown);
    console.warn("[auth.session] could not reach the backend; keeping the stored session:", why);
    return null;
  }
  const { data, error } = outcome;
  if (data.session && !error && typeof data.session.user?.id === "string") return data.session;
  if (!error || !refused(error, await loadBackend())) {
    // Offline, the backend is down or answered nonsense: keep the tokens for
    // the next start.
    console.warn("[auth.session] could not reach the backend; keeping the stored session:", error?.message ?? "no user in the answer");
    return null;
  }
  try {
    await forgetStoredSession();
  } catch (e) {
    console.warn("[auth.session] deleting the refused session failed:", messageOf(e));
  }
  return null;
}

export async function signOut(): Promise<void> {
  keepWritingBack = false;
  // The unsaved text of this user's editor never reaches the next one to sign in.
  await clearUnsaved();
  try {
    const supabase = await client();
    await supabase.auth.signOut();
  } catch {
    // the backend's answer is not examined
  }
  await forgetStoredSession();
}
