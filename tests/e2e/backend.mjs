// The local backend for end-to-end tests: a fresh in-memory backend in a
// child process, seeded with one user who has a team, missions, agents and
// skills.
//
//   const backend = await startLocalBackend({ port: 54321 });
//   backend.url             "http://127.0.0.1:54321" (what the interface build uses by default)
//   backend.publishableKey  the key the interface sends
//   backend.seedUser        { email } of the seeded user
//   await backend.codeFor(email)        the sign-in code last sent to the address
//                                       (waits up to timeoutMs for one; consumed codes are gone)
//   await backend.tokensFor(email)      a live session of the address made outside the program
//                                       (as a sign-in link carries it): { access_token, refresh_token, ... }
//   await backend.events()             auth events: [{ type: "otp_sent" | "signed_in" |
//                                       "refreshed" | "refresh_reused" | "logout", email, at }]
//   await backend.sessions(email)      [{ id, created_at, revoked_at }] of the address
//   await backend.createUser(email)    a user without a team
//   await backend.seed(email)          a user with a seeded team of their own
//   backend.output()                   everything the server printed
//   await backend.stop()
//
// Options: port (default 54321; 0 picks a free one), tokenLifetime (seconds,
// default 3600; a short one makes the client refresh soon), seedEmail.
// One backend per port at a time; stop() before starting the next.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";
import { createServer } from "node:net";
import { deadline } from "./harness.mjs";
import { adminSecretHeaders } from "../../backend/local/admin.mjs";

const SERVER = fileURLToPath(new URL("../../backend/local/server.mjs", import.meta.url));
export const SEED_EMAIL = "dev@vantrel.local";

export async function startLocalBackend({ port = 54321, tokenLifetime, seedEmail = SEED_EMAIL, startTimeoutMs = 60_000 } = {}) {
  const args = [SERVER, "--memory", "--port", String(port), "--seed", seedEmail];
  if (tokenLifetime !== undefined) args.push("--token-lifetime", String(tokenLifetime));
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.setEncoding("utf8");
  child.stderr.setEncoding("utf8");
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  const url = await new Promise((resolve, reject) => {
    // A backend that never listens is ended, so the test file can end too.
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`local backend did not start in ${deadline(startTimeoutMs)} ms:\n${output}`));
    }, deadline(startTimeoutMs));
    const onData = () => {
      const m = /local backend listening on (\S+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        child.stdout.off("data", onData);
        resolve(m[1]);
      }
    };
    child.stdout.on("data", onData);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`local backend exited (${code ?? signal}) before listening:\n${output}`));
    });
  });
  const publishableKey = /publishable key: (\S+)/.exec(output)?.[1] ?? null;
  // The admin routes answer only the header in the server's private file.
  const secretFile = /^admin secret file: (.+)$/m.exec(output)?.[1];
  const adminHeaders = secretFile ? adminSecretHeaders(secretFile) : {};

  const admin = async (path, init = {}) => {
    const res = await fetch(`${url}/admin/v1${path}`, { ...init, headers: { ...init.headers, ...adminHeaders } });
    return { status: res.status, body: await res.json().catch(() => null) };
  };
  const post = (path, body) => admin(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

  async function codeFor(email, { timeoutMs = 15_000 } = {}) {
    const until = Date.now() + deadline(timeoutMs);
    for (;;) {
      const r = await admin(`/otp?email=${encodeURIComponent(email)}`);
      if (r.status === 200) return r.body.code;
      if (Date.now() > until) throw new Error(`no sign-in code was sent to ${email}`);
      await new Promise((res) => setTimeout(res, 100));
    }
  }

  let stopped = false;
  return {
    url,
    port: Number(new URL(url).port),
    publishableKey,
    seedUser: { email: seedEmail },
    codeFor,
    async tokensFor(email) {
      const headers = { apikey: publishableKey, "Content-Type": "application/json" };
      const sent = await fetch(`${url}/auth/v1/otp`, { method: "POST", headers, body: JSON.stringify({ email, create_user: false }) });
      assert.equal(sent.status, 200);
      const token = await codeFor(email);
      const res = await fetch(`${url}/auth/v1/verify`, { method: "POST", headers, body: JSON.stringify({ email, token, type: "email" }) });
      assert.equal(res.status, 200);
      return res.json();
    },
    events: async () => (await admin("/events")).body,
    sessions: async (email) => (await admin(`/sessions?email=${encodeURIComponent(email)}`)).body,
    createUser: async (email) => (await post("/users", { email })).body,
    seed: async (email) => (await post("/seed", { email })).body,
    output: () => output,
    async stop() {
      if (stopped) return;
      stopped = true;
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
    },
  };
}

// The interface is built for the backend's fixed port; other runs on the
// machine may hold it a while, so a start that finds it taken waits until
// the port is free and tries again (another run may take it first).
export async function startLocalBackendWhenFree(options = {}) {
  const port = options.port ?? 54321;
  const end = Date.now() + deadline(30_000);
  for (;;) {
    try {
      return await startLocalBackend(options);
    } catch (e) {
      if (!/EADDRINUSE/.test(String(e.message)) || Date.now() > end) throw e;
      while (!(await portFree(port))) {
        if (Date.now() > end) throw e;
        await new Promise((r) => setTimeout(r, 50));
      }
    }
  }
}

function portFree(port) {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.once("error", () => resolve(false));
    probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
  });
}
