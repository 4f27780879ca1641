// The host reads the boot needs (the stored session and the links the
// program was started with), started by the entry module before the rest of
// the bundle is evaluated, so the host answers while the page is still busy.
// Nothing here loads the backend client.
import { StoreFile, getCurrentDeepLinks } from "../host/services";
import { backendPublishableKey, backendUrl } from "./buildConfig";

export const SESSION_STORE_FILE = "vantrel-session.json";

let storeHandle: Promise<StoreFile> | null = null;
// The one handle of "vantrel-session.json", loaded on first use.
export function sessionStoreFile(): Promise<StoreFile> {
  if (!storeHandle) {
    storeHandle = StoreFile.load(SESSION_STORE_FILE).catch((e) => {
      storeHandle = null; // the next use tries again
      throw e;
    });
  }
  return storeHandle;
}

const quiet = <T>(p: Promise<T>) => {
  p.catch(() => {});
  return p;
};

let earlyStored: Promise<unknown> | null = null;
let earlyLinks: Promise<string[] | null> | null = null;
let storedHint: Promise<boolean> = Promise.resolve(false);
let linksHint: Promise<boolean> = Promise.resolve(false);

// The backend's check of the stored access token, asked with a plain request
// as soon as the tokens are read, long before the backend client has loaded.
// The client's own request for the same user is answered with it (see
// takeEarlyUserCheck), so the backend is asked once.
interface UserCheck {
  url: string;
  authorization: string;
  response: Promise<Response>;
}
let userCheck: UserCheck | null = null;

// The same bound the restore keeps.
const USER_CHECK_DEADLINE_MS = 8000;
// Tokens this close to their end are refreshed by the client instead.
const EXPIRY_SLACK_S = 10;

function tokenExpiry(jwt: string): number | null {
  try {
    const part = jwt.split(".")[1];
    if (!part) return null;
    const json = atob(part.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(part.length / 4) * 4, "="));
    const exp = (JSON.parse(json) as { exp?: unknown }).exp;
    return typeof exp === "number" ? exp : null;
  } catch {
    return null;
  }
}

export interface BackendAddress {
  url: string;
  publishableKey: string;
}

function startUserCheck(value: unknown, backend: BackendAddress): void {
  if (!value || typeof value !== "object") return;
  const { access_token, refresh_token } = value as Record<string, unknown>;
  if (typeof access_token !== "string" || !access_token || typeof refresh_token !== "string" || !refresh_token) return;
  const exp = tokenExpiry(access_token);
  if (exp === null || exp <= Date.now() / 1000 + EXPIRY_SLACK_S) return;
  if (typeof fetch !== "function") return;
  const url = new URL("auth/v1/user", `${backend.url.replace(/\/+$/, "")}/`).href;
  const authorization = `Bearer ${access_token}`;
  const controller = new AbortController();
  const timer = setTimeout(
    () => controller.abort(new DOMException("the backend did not answer in time", "TimeoutError")),
    USER_CHECK_DEADLINE_MS,
  );
  const response = quiet(
    fetch(url, {
      method: "GET",
      headers: {
        apikey: backend.publishableKey,
        Authorization: authorization,
        // what the client sends, so the answer (and its errors) read the same
        "X-Supabase-Api-Version": "2024-01-01",
      },
      signal: controller.signal,
    }).finally(() => clearTimeout(timer)),
  );
  userCheck = { url, authorization, response };
}

// `backend`: where the check goes (the build's backend unless told).
export function startBootReads(backend: BackendAddress = { url: backendUrl, publishableKey: backendPublishableKey }): void {
  try {
    earlyStored ??= quiet(sessionStoreFile().then((store) => store.get("session")));
    earlyLinks ??= quiet(getCurrentDeepLinks());
    const read = earlyStored;
    linksHint = earlyLinks.then(
      (links) => !!links && links.length > 0,
      () => false,
    );
    storedHint = read.then(
      (v) => !!v && typeof v === "object" && "refresh_token" in v,
      () => false,
    );
    read.then(
      (v) => {
        // a write came first: that session is not the one to check
        if (earlyStored === read || restoreTookEarlyRead === read) startUserCheck(v, backend);
      },
      () => {},
    );
  } catch {
    // no host (a test page): the boot asks again when it needs to
  }
}

const headerOf = (init: RequestInit | undefined, name: string): string | null => {
  try {
    return new Headers(init?.headers).get(name);
  } catch {
    return null;
  }
};

// The early check's answer, once, for the client's request of the same user
// with the same token; null for every other request. The answer is the
// request's own: a refusal, a fault and a failure reach the client as they
// would have.
export function takeEarlyUserCheck(input: RequestInfo | URL, init?: RequestInit): Promise<Response> | null {
  const check = userCheck;
  if (!check) return null;
  const method = (init?.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
  if (method !== "GET") return null;
  let url: string;
  try {
    url = new URL(input instanceof Request ? input.url : String(input)).href;
  } catch {
    return null;
  }
  if (url !== check.url) return null;
  const authorization = headerOf(init, "Authorization") ?? (input instanceof Request ? input.headers.get("Authorization") : null);
  if (authorization !== check.authorization) return null;
  userCheck = null;
  return check.response;
}

// Whether an early check is still waiting to be taken (tests).
export function earlyUserCheckPending(): boolean {
  return userCheck !== null;
}

// Whether the early read found a stored session (to fetch what a signed-in
// start needs while the backend checks it); false without an early read.
export function storedSessionHint(): Promise<boolean> {
  return storedHint;
}

// Whether the early query found links the program was started with; false
// without an early query.
export function launchLinksHint(): Promise<boolean> {
  return linksHint;
}

// The value under key `session`: the early read once, then fresh reads.
let restoreTookEarlyRead: Promise<unknown> | null = null;
export function readStoredSessionValue(): Promise<unknown> {
  const early = earlyStored;
  earlyStored = null;
  restoreTookEarlyRead = early;
  return early ?? sessionStoreFile().then((store) => store.get("session"));
}

// A write to the file makes an early read, and the check of its tokens, stale.
export function dropEarlyStoredRead(): void {
  earlyStored = null;
  restoreTookEarlyRead = null;
  userCheck = null;
}

// The links the program was started with: the early query once, then fresh ones.
export function readLaunchLinks(): Promise<string[] | null> {
  const early = earlyLinks;
  earlyLinks = null;
  return early ?? getCurrentDeepLinks();
}
