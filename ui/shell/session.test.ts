// Session operations against the real local backend, with the host's store
// and deep-link services faked in memory.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import type { Session, SupabaseClient } from "@supabase/supabase-js";
import { startLocalBackendServer, type LocalBackend } from "../../backend/local/server.mjs";
import { signJwt } from "../../backend/local/jwt.mjs";

type SessionModule = typeof import("./session");

let backend: LocalBackend;
let n = 0;

beforeAll(async () => {
  backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
}, 60_000);
afterAll(() => backend?.close());

// The store service: one in-memory store, and what the last save wrote.
function fakeHost() {
  const memory = new Map<string, unknown>();
  const host = {
    file: {} as Record<string, unknown>,
    saves: 0,
    deepLinks: null as string[] | null | Error,
    memory,
    // Set to hold back the answer to reading the stored session (a slow disk).
    slowSessionRead: 0,
  };
  const answer = (cmd: string, args: unknown) => {
    const a = (args ?? {}) as { key: string; value: unknown };
    switch (cmd) {
      case "plugin:store|load":
        return 7;
      case "plugin:store|get":
        if (a.key === "session" && host.slowSessionRead > 0) {
          const value = [memory.get(a.key) ?? null, memory.has(a.key)];
          return new Promise((r) => setTimeout(() => r(value), host.slowSessionRead));
        }
        return [memory.get(a.key) ?? null, memory.has(a.key)];
      case "plugin:store|set":
        memory.set(a.key, structuredClone(a.value));
        return null;
      case "plugin:store|delete":
        return memory.delete(a.key);
      case "plugin:store|save":
        host.saves++;
        host.file = structuredClone(Object.fromEntries(memory));
        return null;
      case "plugin:deep-link|get_current":
        if (host.deepLinks instanceof Error) throw host.deepLinks;
        return host.deepLinks;
      case "plugin:app|version":
        return "0.99.16";
      default:
        throw new Error(`unexpected command ${cmd}`);
    }
  };
  return { host, answer };
}

let mod: SessionModule;
let client: SupabaseClient;
let host: ReturnType<typeof fakeHost>["host"];
let emit: (event: string, payload: unknown) => void;
let clients: SupabaseClient[] = [];
let calls: { cmd: string }[] = [];

async function load(url = backend.url) {
  vi.resetModules();
  const hostApi = await import("../host");
  const backendApi = await import("./backend");
  const fake = fakeHost();
  const transport = hostApi.createFakeTransport(fake.answer);
  hostApi.setHostTransport(transport);
  host = fake.host;
  emit = transport.emit;
  calls = transport.calls;
  client = backendApi.createBackendClient(url, backend.publishableKey);
  clients.push(client);
  backendApi.setBackendClient(client);
  mod = await import("./session");
}

beforeEach(() => load());
afterEach(() => {
  for (const c of clients) c.auth.stopAutoRefresh();
  clients = [];
  vi.restoreAllMocks();
});

async function newUser(team = true) {
  const email = `ui-${process.pid}-${++n}@example.test`;
  const user = await backend.auth.createUser(email);
  if (team) {
    const { rows } = await backend.db.query(`insert into public.teams (name) values ('t') returning id`);
    await backend.db.query(`insert into public.team_members (team_id, user_id) values ($1, $2)`, [rows[0].id, user.id]);
  }
  return { email, id: user.id };
}

// A live session of the user, made outside the program.
async function tokensFor(email: string): Promise<Session> {
  const res1 = await fetch(`${backend.url}/auth/v1/otp`, {
    method: "POST",
    headers: { apikey: backend.publishableKey, "Content-Type": "application/json" },
    body: JSON.stringify({ email, create_user: false }),
  });
  expect(res1.status).toBe(200);
  const code = backend.auth.latestCode(email)!.code;
  const res = await fetch(`${backend.url}/auth/v1/verify`, {
    method: "POST",
    headers: { apikey: backend.publishableKey, "Content-Type": "application/json" },
    body: JSON.stringify({ email, token: code, type: "email" }),
  });
  return (await res.json()) as Session;
}

const stored = () => host.file.session as Record<string, unknown> | undefined;
const link = (rest: string) => `vantrel://auth/callback${rest}`;
const q = (s: Session) => `access_token=${s.access_token}&refresh_token=${s.refresh_token}`;

describe("code sign-in", () => {
  test("a verified code stores exactly the three token fields", async () => {
    const user = await newUser();
    await mod.sendSignInCode(user.email);
    const code = backend.auth.latestCode(user.email)!.code;
    const session = await mod.verifySignInCode(user.email, code);
    expect(session.user.email).toBe(user.email);
    expect(host.file).toEqual({
      session: { access_token: session.access_token, refresh_token: session.refresh_token, expires_at: session.expires_at },
    });
  });

  test("backend refusals are thrown with the backend's message", async () => {
    const stranger = `nobody-${++n}@example.test`;
    await expect(mod.sendSignInCode(stranger)).rejects.toThrow("Signups not allowed for otp");
    expect(await backend.auth.userByEmail(stranger)).toBeNull();
    const user = await newUser();
    await mod.sendSignInCode(user.email);
    await expect(mod.verifySignInCode(user.email, "000000x")).rejects.toThrow("Token has expired or is invalid");
    expect(host.saves).toBe(0);
  });

  test("tokens the client refreshes are written back to the file", async () => {
    const user = await newUser();
    await mod.sendSignInCode(user.email);
    const first = await mod.verifySignInCode(user.email, backend.auth.latestCode(user.email)!.code);
    const { data } = await client.auth.refreshSession();
    expect(data.session!.refresh_token).not.toBe(first.refresh_token);
    await vi.waitFor(() => expect(stored()?.refresh_token).toBe(data.session!.refresh_token));
    expect(Object.keys(stored()!).sort()).toEqual(["access_token", "expires_at", "refresh_token"]);
  });
});

describe("sign-in links", () => {
  test.each([
    ["query", (s: Session) => link(`?${q(s)}`), true],
    ["query before a fragment", (s: Session) => link(`?${q(s)}#access_token=x&refresh_token=y`), true],
    ["fragment without a query", (s: Session) => link(`#${q(s)}`), true],
    ["query without tokens wins over the fragment", (s: Session) => link(`?state=1#${q(s)}`), false],
    ["only the access token", (s: Session) => link(`?access_token=${s.access_token}`), false],
    ["only the refresh token", (s: Session) => link(`#refresh_token=${s.refresh_token}`), false],
    ["another path", (s: Session) => `vantrel://open?${q(s)}`, false],
    ["another scheme", (s: Session) => `https://auth/callback?${q(s)}`, false],
    ["no parameters", () => link(""), false],
    ["an empty query", () => link("?"), false],
  ])("%s", async (_what, make, signsIn) => {
    const user = await newUser();
    const tokens = await tokensFor(user.email);
    const url = make(tokens);
    const session = await mod.sessionFromDeepLink(url);
    if (signsIn) {
      expect(session?.user.id).toBe(user.id);
      expect(stored()?.access_token).toBe(session!.access_token);
    } else {
      expect(session).toBeNull();
      expect(host.saves).toBe(0);
    }
  });

  test("a link the backend refuses leaves the signed-in session and the file as they were", async () => {
    const user = await newUser();
    const mine = await tokensFor(user.email);
    await mod.sessionFromDeepLink(link(`?${q(mine)}`));
    const before = structuredClone(host.file);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await mod.sessionFromDeepLink(link("?access_token=a.b.c&refresh_token=nope"))).toBeNull();
    expect(warn.mock.calls.some((c) => c[0] === "[auth.deeplink] setSession failed:")).toBe(true);
    expect(host.file).toEqual(before);
    expect((await client.auth.getSession()).data.session?.user.id).toBe(user.id);
  });

  test("a link for another account asks first; declined, nothing changes; accepted, it switches", async () => {
    const me = await newUser();
    const other = await newUser();
    await mod.sessionFromDeepLink(link(`?${q(await tokensFor(me.email))}`));
    const before = structuredClone(host.file);
    const ask = vi.fn(async () => false);
    mod.setAccountSwitchPrompt(ask);
    vi.spyOn(console, "warn").mockImplementation(() => {});

    expect(await mod.sessionFromDeepLink(link(`?${q(await tokensFor(other.email))}`))).toBeNull();
    expect(ask).toHaveBeenCalledWith({ currentEmail: me.email, nextEmail: other.email });
    expect(host.file).toEqual(before);
    expect((await client.auth.getSession()).data.session?.user.id).toBe(me.id);

    ask.mockImplementation(async () => true);
    const switched = await mod.sessionFromDeepLink(link(`?${q(await tokensFor(other.email))}`));
    expect(switched?.user.id).toBe(other.id);
    expect(stored()?.access_token).toBe(switched!.access_token);
  });

  test("an accepted switch ends the interface while the client still holds the first account, then signs that one out", async () => {
    const me = await newUser();
    const other = await newUser();
    const mine = await mod.sessionFromDeepLink(link(`?${q(await tokensFor(me.email))}`));
    mod.setAccountSwitchPrompt(async () => true);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const before = structuredClone(host.file);

    // The interface keeps unsaved work: nothing changes.
    const heldBy: (string | undefined)[] = [];
    let stay = true;
    const stop = mod.setAccountLeave(async () => {
      heldBy.push((await client.auth.getSession()).data.session?.user.id);
      return !stay;
    });
    expect(await mod.sessionFromDeepLink(link(`?${q(await tokensFor(other.email))}`))).toBeNull();
    expect(host.file).toEqual(before);
    expect((await client.auth.getSession()).data.session?.user.id).toBe(me.id);

    stay = false;
    const switched = await mod.sessionFromDeepLink(link(`?${q(await tokensFor(other.email))}`));
    stop();
    expect(switched?.user.id).toBe(other.id);
    expect(heldBy).toEqual([me.id, me.id]);
    expect(stored()?.access_token).toBe(switched!.access_token);
    // The first account's session is over at the backend, as after "Sign out".
    expect(backend.events.some((e) => e.type === "logout" && e.email === me.email)).toBe(true);
    const old = await fetch(`${backend.url}/auth/v1/user`, { headers: { apikey: backend.publishableKey, Authorization: `Bearer ${mine!.access_token}` } });
    expect(old.status).toBe(403);
  });

  test("a link for the signed-in account itself does not ask", async () => {
    const me = await newUser();
    await mod.sessionFromDeepLink(link(`?${q(await tokensFor(me.email))}`));
    const ask = vi.fn(async () => false);
    mod.setAccountSwitchPrompt(ask);
    expect((await mod.sessionFromDeepLink(link(`#${q(await tokensFor(me.email))}`)))?.user.id).toBe(me.id);
    expect(ask).not.toHaveBeenCalled();
  });

  test("the in-page question answers what was pressed", async () => {
    const me = await newUser();
    const other = await newUser();
    await mod.sessionFromDeepLink(link(`?${q(await tokensFor(me.email))}`));
    const pending = mod.sessionFromDeepLink(link(`?${q(await tokensFor(other.email))}`));
    await vi.waitFor(() => expect(document.querySelector('[data-testid="account-switch"]')).not.toBeNull());
    expect(document.body.textContent).toContain(other.email);
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Switch account")!;
    button.click();
    expect((await pending)?.user.id).toBe(other.id);
    expect(document.querySelector('[data-testid="account-switch"]')).toBeNull();
  });

  test("a delivery hands over the first session of its links; a stopped listener hears nothing", async () => {
    const user = await newUser();
    const got: Session[] = [];
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = mod.listenForAuthDeepLinks((s) => got.push(s));
    await vi.waitFor(() => expect(typeof emit).toBe("function"));
    await new Promise((r) => setTimeout(r, 0));
    const t1 = await tokensFor(user.email);
    const t2 = await tokensFor(user.email);
    emit("deep-link://new-url", ["https://example.test/", link("?access_token=x&refresh_token=y"), link(`?${q(t1)}`), link(`?${q(t2)}`)]);
    await vi.waitFor(() => expect(got).toHaveLength(1));
    expect(got[0].access_token).toBe(t1.access_token);
    stop();
    emit("deep-link://new-url", [link(`?${q(t2)}`)]);
    await new Promise((r) => setTimeout(r, 300));
    expect(got).toHaveLength(1);
  });

  test("a sign-in link that does not sign in says why, once, also to a screen that listens later", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const shown: string[] = [];
    const stopShowing = mod.onAuthLinkFailure((m) => shown.push(m));
    mod.listenForAuthDeepLinks(() => {});
    await vi.waitFor(() => expect(typeof emit).toBe("function"));
    await new Promise((r) => setTimeout(r, 0));
    // Not sign-in links at all: nothing to say.
    emit("deep-link://new-url", ["https://example.test/", "vantrel://open"]);
    // A sign-in link without its tokens, and one the backend refuses.
    emit("deep-link://new-url", [link("?state=1")]);
    emit("deep-link://new-url", [link("?access_token=a.b.c&refresh_token=nope")]);
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    expect(shown[0]).toMatch(/^This sign-in link didn’t sign you in: it carries no session\. Sign in with a code instead\.$/);
    expect(shown[1]).toMatch(/^This sign-in link didn’t sign you in: .+\. Sign in with a code instead\.$/);
    expect(shown.join()).not.toContain("nope");
    stopShowing();

    // A launch link refused before the screen is drawn: shown when it listens.
    host.deepLinks = [link("?access_token=a.b.c&refresh_token=nope")];
    expect(await mod.sessionFromLaunchDeepLinks()).toBeNull();
    const later: string[] = [];
    mod.onAuthLinkFailure((m) => later.push(m));
    expect(later).toHaveLength(1);
    expect(later[0]).toMatch(/^This sign-in link didn’t sign you in/);
    expect(shown).toHaveLength(2);
  });

  test("launch links: the first that gives a session; none or a failing service give null", async () => {
    const user = await newUser();
    host.deepLinks = [link("?nothing=1"), link(`?${q(await tokensFor(user.email))}`)];
    expect((await mod.sessionFromLaunchDeepLinks())?.user.id).toBe(user.id);
    host.deepLinks = null;
    expect(await mod.sessionFromLaunchDeepLinks()).toBeNull();
    host.deepLinks = new Error("no service");
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await mod.sessionFromLaunchDeepLinks()).toBeNull();
    expect(err.mock.calls[0][0]).toBe("[auth.deeplink] getCurrent() failed:");
  });
});

describe("restoring the stored session", () => {
  const put = (value: unknown) => {
    host.memory.set("session", value);
    host.file = { session: value };
  };

  test("valid tokens restore the session and leave the file as it was", async () => {
    const user = await newUser();
    const t = await tokensFor(user.email);
    put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
    const session = await mod.restoreSession();
    expect(session?.user.id).toBe(user.id);
    expect(host.saves).toBe(0);
  });

  test("a link that arrives while the stored session is being restored waits for it, then asks", async () => {
    const me = await newUser();
    const other = await newUser();
    const t = await tokensFor(me.email);
    const theirs = await tokensFor(other.email);
    put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
    host.slowSessionRead = 500;
    const ask = vi.fn(async () => false);
    mod.setAccountSwitchPrompt(ask);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const [restored, linked] = await Promise.all([mod.restoreSession(), mod.sessionFromDeepLink(link(`?${q(theirs)}`))]);
    expect(restored?.user.id).toBe(me.id);
    expect(ask).toHaveBeenCalledWith({ currentEmail: me.email, nextEmail: other.email });
    expect(linked).toBeNull();
    expect((await client.auth.getSession()).data.session?.user.id).toBe(me.id);
    expect((host.memory.get("session") as { access_token: string }).access_token).toBe(t.access_token);
  });

  test("an entry without both tokens gives null and stays", async () => {
    put({ access_token: "only-this", expires_at: 1 });
    expect(await mod.restoreSession()).toBeNull();
    expect(host.memory.get("session")).toEqual({ access_token: "only-this", expires_at: 1 });
    expect(host.saves).toBe(0);
  });

  test("tokens the backend refuses are deleted", async () => {
    const user = await newUser();
    const t = await tokensFor(user.email);
    await fetch(`${backend.url}/auth/v1/logout`, { method: "POST", headers: { apikey: backend.publishableKey, Authorization: `Bearer ${t.access_token}` } });
    put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await mod.restoreSession()).toBeNull();
    expect(host.file).toEqual({});
  });

  test("with the backend unreachable the stored session is kept", async () => {
    const user = await newUser();
    const t = await tokensFor(user.email);
    // a port where nothing listens any more
    const { createServer } = await import("node:net");
    const gone = createServer();
    await new Promise<void>((r) => gone.listen(0, "127.0.0.1", r));
    const deadUrl = `http://127.0.0.1:${(gone.address() as { port: number }).port}`;
    await new Promise((r) => gone.close(r));
    await load(deadUrl);
    const value = { access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at };
    put(value);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await mod.restoreSession()).toBeNull();
    expect(host.memory.get("session")).toEqual(value);
    expect(host.saves).toBe(0);
  }, 20_000);

  // A backend that takes the connection and then misbehaves: the restore
  // still settles (within its bound) with null, and the tokens stay.
  test.each([
    ["never answers", "hang"],
    ["answers a server fault", "fault"],
    ["answers text that is not JSON", "text"],
    ["answers JSON without a user", "nouser"],
  ])("a backend that %s leaves the stored session and settles", async (_what, mode) => {
    const { createServer } = await import("node:http");
    const held: import("node:http").ServerResponse[] = [];
    const server = createServer((req, res) => {
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Access-Control-Allow-Headers", "*");
      if (req.method === "OPTIONS") return void res.writeHead(204).end();
      if (mode === "hang") return void held.push(res);
      if (mode === "fault") return void res.writeHead(500, { "Content-Type": "application/json" }).end('{"msg":"boom"}');
      if (mode === "text") return void res.writeHead(200, { "Content-Type": "application/json" }).end("<html>oops");
      res.writeHead(200, { "Content-Type": "application/json" }).end('{"hello":1}');
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    try {
      const user = await newUser();
      const t = await tokensFor(user.email);
      await load(`http://127.0.0.1:${(server.address() as { port: number }).port}`);
      const value = { access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at };
      put(value);
      vi.spyOn(console, "warn").mockImplementation(() => {});
      vi.spyOn(console, "error").mockImplementation(() => {});
      const started = Date.now();
      expect(await mod.restoreSession()).toBeNull();
      expect(Date.now() - started).toBeLessThan(mod.RESTORE_DEADLINE_MS + 5000);
      expect(host.memory.get("session")).toEqual(value);
      expect(host.saves).toBe(0);
    } finally {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      server.close();
    }
  }, 30_000);

  test("the boot's early reads are used once, and a write after them is not missed", async () => {
    const count = (cmd: string) => calls.filter((c) => c.cmd === cmd).length;
    const user = await newUser();
    const t = await tokensFor(user.email);
    put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
    const reads = await import("./bootReads");
    reads.startBootReads();
    expect(calls.map((c) => c.cmd)).toEqual(["plugin:store|load", "plugin:deep-link|get_current"]);
    expect((await mod.restoreSession())?.user.id).toBe(user.id);
    expect(await mod.sessionFromLaunchDeepLinks()).toBeNull();
    expect([count("plugin:store|get"), count("plugin:deep-link|get_current"), count("plugin:store|load")]).toEqual([1, 1, 1]);
    // Later calls ask the host again.
    await mod.sessionFromLaunchDeepLinks();
    expect(count("plugin:deep-link|get_current")).toBe(2);

    // Read early while nothing was stored, then a sign-in stores a session
    // before the restore runs: the restore sees the stored one.
    await load();
    const other = await tokensFor(user.email);
    (await import("./bootReads")).startBootReads();
    await vi.waitFor(() => expect(calls.some((c) => c.cmd === "plugin:store|get")).toBe(true));
    await mod.saveSession(other);
    expect((await mod.restoreSession())?.access_token).toBe(other.access_token);
  });

  describe("with the boot's early check of the stored token", () => {
    const userRequests = (spy: { mock: { calls: unknown[][] } }) =>
      spy.mock.calls.filter(([input]) => String(input instanceof Request ? input.url : input).endsWith("/auth/v1/user"));
    const early = async () => {
      const reads = await import("./bootReads");
      reads.startBootReads({ url: backend.url, publishableKey: backend.publishableKey });
      return reads;
    };

    test("the restore takes its answer: the backend is asked for the user once", async () => {
      const user = await newUser();
      const t = await tokensFor(user.email);
      put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
      const spy = vi.spyOn(globalThis, "fetch");
      const reads = await early();
      // asked before the restore (and the backend client) had anything to do with it
      await vi.waitFor(() => expect(userRequests(spy)).toHaveLength(1));
      const session = await mod.restoreSession();
      expect(session?.user.id).toBe(user.id);
      expect(session?.user.email).toBe(user.email);
      expect(userRequests(spy)).toHaveLength(1);
      expect(reads.earlyUserCheckPending()).toBe(false);
      expect(host.saves).toBe(0);
    });

    test("a refusal it brought deletes the stored session", async () => {
      const user = await newUser();
      const t = await tokensFor(user.email);
      await fetch(`${backend.url}/auth/v1/logout`, { method: "POST", headers: { apikey: backend.publishableKey, Authorization: `Bearer ${t.access_token}` } });
      put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const spy = vi.spyOn(globalThis, "fetch");
      await early();
      expect(await mod.restoreSession()).toBeNull();
      expect(host.file).toEqual({});
      expect(userRequests(spy)).toHaveLength(1);
    });

    test("a check that failed on the way is asked again by the client", async () => {
      const user = await newUser();
      const t = await tokensFor(user.email);
      put({ access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at });
      const real = globalThis.fetch;
      let failed = 0;
      const spy = vi.spyOn(globalThis, "fetch").mockImplementation((input, init) => {
        if (String(input).endsWith("/auth/v1/user") && failed++ === 0) return Promise.reject(new TypeError("Load failed"));
        return real(input, init);
      });
      await early();
      await vi.waitFor(() => expect(failed).toBe(1));
      expect((await mod.restoreSession())?.user.id).toBe(user.id);
      expect(userRequests(spy)).toHaveLength(2);
    });

    test("an access token at its end is not checked early: the client refreshes it", async () => {
      const user = await newUser();
      const t = await tokensFor(user.email);
      const claims = JSON.parse(atob(t.access_token.split(".")[1].replace(/-/g, "+").replace(/_/g, "/")));
      const expired = signJwt({ ...claims, exp: Math.floor(Date.now() / 1000) - 60 }, backend.jwtSecret);
      put({ access_token: expired, refresh_token: t.refresh_token, expires_at: claims.exp });
      const spy = vi.spyOn(globalThis, "fetch");
      const reads = await early();
      await vi.waitFor(() => expect(calls.some((c) => c.cmd === "plugin:store|get")).toBe(true));
      await Promise.resolve();
      expect(reads.earlyUserCheckPending()).toBe(false);
      const session = await mod.restoreSession();
      expect(session?.refresh_token).not.toBe(t.refresh_token);
      expect(userRequests(spy)).toHaveLength(0);
    });
  });

  test("a backend that never answers the early check ends the restore within its bound, the tokens kept", async () => {
    const { createServer } = await import("node:http");
    const held: import("node:http").ServerResponse[] = [];
    const server = createServer((req, res) => {
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Access-Control-Allow-Headers", "*");
      if (req.method === "OPTIONS") return void res.writeHead(204).end();
      held.push(res);
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    try {
      const user = await newUser();
      const t = await tokensFor(user.email);
      const url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
      await load(url);
      const value = { access_token: t.access_token, refresh_token: t.refresh_token, expires_at: t.expires_at };
      put(value);
      vi.spyOn(console, "warn").mockImplementation(() => {});
      vi.spyOn(console, "error").mockImplementation(() => {});
      (await import("./bootReads")).startBootReads({ url, publishableKey: backend.publishableKey });
      await vi.waitFor(() => expect(held.length).toBeGreaterThan(0));
      const started = Date.now();
      expect(await mod.restoreSession()).toBeNull();
      expect(Date.now() - started).toBeLessThan(mod.RESTORE_DEADLINE_MS + 5000);
      expect(host.memory.get("session")).toEqual(value);
    } finally {
      for (const res of held) res.destroy();
      server.closeAllConnections();
      server.close();
    }
  }, 30_000);

  test("an expired access token is refreshed and the rotated tokens are stored", async () => {
    const user = await newUser();
    const t = await tokensFor(user.email);
    const claims = JSON.parse(atob(t.access_token.split(".")[1].replace(/-/g, "+").replace(/_/g, "/")));
    const expired = signJwt({ ...claims, exp: Math.floor(Date.now() / 1000) - 60 }, backend.jwtSecret);
    put({ access_token: expired, refresh_token: t.refresh_token, expires_at: claims.exp });
    const session = await mod.restoreSession();
    expect(session?.user.id).toBe(user.id);
    expect(session!.refresh_token).not.toBe(t.refresh_token);
    await vi.waitFor(() => expect(stored()?.refresh_token).toBe(session!.refresh_token));
  });
});

test("sign-out ends the session at the backend, deletes the stored one and lets go of the unsaved text the host keeps", async () => {
  const user = await newUser();
  await mod.sendSignInCode(user.email);
  const session = await mod.verifySignInCode(user.email, backend.auth.latestCode(user.email)!.code);
  await mod.signOut();
  expect(host.file).toEqual({});
  expect(calls.some((c) => c.cmd === "plugin:recovery|clear")).toBe(true);
  expect(backend.events.some((e) => e.type === "logout" && e.email === user.email)).toBe(true);
  const me = await fetch(`${backend.url}/auth/v1/user`, { headers: { apikey: backend.publishableKey, Authorization: `Bearer ${session.access_token}` } });
  expect(me.status).toBe(403);
});

test("no token reaches the console on any failure path", async () => {
  const lines: string[] = [];
  const capture = (...args: unknown[]) => lines.push(args.map((a) => (a instanceof Error ? `${a.message} ${a.stack}` : String(a))).join(" "));
  for (const level of ["log", "warn", "error", "info", "debug"] as const) vi.spyOn(console, level).mockImplementation(capture);
  const me = await newUser();
  const other = await newUser();
  const mine = await tokensFor(me.email);
  const theirs = await tokensFor(other.email);
  await mod.sessionFromDeepLink(link(`?${q(mine)}`));
  mod.setAccountSwitchPrompt(async () => false);
  await mod.sessionFromDeepLink(link(`?${q(theirs)}`));
  await mod.sessionFromDeepLink(link(`?access_token=${mine.access_token}x&refresh_token=${mine.refresh_token}x`));
  host.deepLinks = new Error("service down");
  await mod.sessionFromLaunchDeepLinks();
  const secrets = [mine.access_token, mine.refresh_token, theirs.access_token, theirs.refresh_token];
  for (const line of lines) for (const s of secrets) expect(line).not.toContain(s);
});
