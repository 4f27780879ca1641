// The local backend: the hosted backend's HTTP protocol subset (auth, tables,
// realtime) over an embedded Postgres running backend/schema.sql.
//
//   node backend/local/server.mjs [--port N] [--host H] [--data DIR | --memory]
//       [--seed [EMAIL]] [--token-lifetime SECONDS] [--allow-origin ORIGIN]...
//       [--publishable-key KEY] [--jwt-secret SECRET] [--body-limit BYTES]
//
// Settings also come from VANTREL_BACKEND_PORT, VANTREL_BACKEND_HOST,
// VANTREL_BACKEND_DATA, VANTREL_BACKEND_PUBLISHABLE_KEY,
// VANTREL_BACKEND_JWT_SECRET and VANTREL_BACKEND_TOKEN_LIFETIME. Sign-in
// codes are printed here and served on the loopback admin route instead of
// being mailed; that route needs the header in the admin secret file (in the
// data folder, or a private temporary folder for --memory; its path is
// printed at start).
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { homedir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { readFileSync } from "node:fs";
import { openDatabase } from "./db.mjs";
import { createAuth } from "./auth.mjs";
import { handleTable, ApiError, pgrstError } from "./rest.mjs";
import { createRealtime } from "./realtime.mjs";
import { JwtError } from "./jwt.mjs";
import { seed, DEFAULT_SEED_EMAIL } from "./seed.mjs";
import { ADMIN_SECRET_HEADER, adminSecretMatches, writeAdminSecret } from "./admin.mjs";

const DEFAULTS = JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "defaults.json"), "utf8"));
export const DEFAULT_PORT = DEFAULTS.port;
export const DEFAULT_PUBLISHABLE_KEY = DEFAULTS.publishableKey;
// The program's own page origin.
export const APP_ORIGIN = "vantrel-app://localhost";

export function defaultDataDir() {
  const base = process.env.XDG_DATA_HOME || join(homedir(), ".local", "share");
  return join(base, "vantrel-local-backend");
}

const TABLE_METHODS = { POST: "INSERT", PATCH: "UPDATE", DELETE: "DELETE" };
const isLoopback = (addr) => addr === "127.0.0.1" || addr === "::1" || addr === "::ffff:127.0.0.1";

class BodyTooLarge extends Error {}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"]);
    if (Number.isFinite(declared) && declared > limit) return reject(new BodyTooLarge());
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size > limit) {
        req.removeAllListeners("data");
        reject(new BodyTooLarge());
        return;
      }
      chunks.push(c);
    });
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

// `invalid` makes the error only when the text is not JSON.
function parseJson(text, invalid) {
  if (text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    throw invalid();
  }
}

const adminBadJson = () => new ApiError(400, { message: "invalid json" });
const authBadJson = () => new ApiError(400, { code: "bad_json", message: "Could not parse request body as JSON" });
const tableBadJson = () => pgrstError(400, "PGRST102", "Empty or invalid json");

// A page of another site can have its own name resolve to 127.0.0.1 (DNS
// rebinding); its requests then carry that name, never one of these.
const LOOPBACK_NAMES = ["127.0.0.1", "localhost", "[::1]"];
const WILDCARD_HOSTS = new Set(["0.0.0.0", "::", ""]);

// Starts the server; answers its handle. Options as the command line's.
export async function startLocalBackendServer(options = {}) {
  const env = process.env;
  const log = options.log ?? ((line) => console.log(line));
  const events = [];
  const eventLog = { push: (e) => { events.push({ ...e, at: new Date().toISOString() }); if (events.length > 500) events.shift(); } };

  const { db, catalog, asUser, close: closeDb } = await openDatabase({ dataDir: options.dataDir ?? null });

  let jwtSecret = options.jwtSecret ?? env.VANTREL_BACKEND_JWT_SECRET ?? null;
  if (!jwtSecret) {
    // One secret per data folder, made on first start.
    const { rows } = await db.query(`select value from local_auth.settings where key = 'jwt_secret'`);
    jwtSecret = rows[0]?.value;
    if (!jwtSecret) {
      jwtSecret = randomBytes(32).toString("hex");
      await db.query(`insert into local_auth.settings (key, value) values ('jwt_secret', $1)`, [jwtSecret]);
    }
  }
  if (jwtSecret.length < 32) throw new Error("the JWT secret must be at least 32 characters");

  const settings = {
    host: options.host ?? env.VANTREL_BACKEND_HOST ?? "127.0.0.1",
    port: Number(options.port ?? env.VANTREL_BACKEND_PORT ?? DEFAULT_PORT),
    publishableKey: options.publishableKey ?? env.VANTREL_BACKEND_PUBLISHABLE_KEY ?? DEFAULT_PUBLISHABLE_KEY,
    jwtSecret,
    tokenLifetime: Number(options.tokenLifetime ?? env.VANTREL_BACKEND_TOKEN_LIFETIME ?? 3600),
    codeLifetime: Number(options.codeLifetime ?? 600),
    codeLength: 6,
    bodyLimit: Number(options.bodyLimit ?? 32 * 1024 * 1024),
    // Per address, as the hosted service bounds its auth routes. Codes asked
    // for: a burst of 100, then the hosted sign-in rate of 360 an hour. Wrong
    // codes, which are what guessing needs: a burst of 30, then 30 an hour,
    // so the million codes take years, while no user mistypes 30 an hour.
    codeRequestLimit: { capacity: 100, perHour: 360, ...options.codeRequestLimit },
    failedGuessLimit: { capacity: 30, perHour: 30, ...options.failedGuessLimit },
    allowedOrigins: new Set([APP_ORIGIN, ...(options.allowedOrigins ?? [])]),
    publicUrl: () => `http://${settings.host.includes(":") ? `[${settings.host}]` : settings.host}:${settings.port}`,
  };
  if (!Number.isInteger(settings.tokenLifetime) || settings.tokenLifetime < 1) throw new Error("the token lifetime must be a positive number of seconds");
  const originAllowed = (origin) => settings.allowedOrigins.has(origin);

  // The Host names this server answers to: the loopback names and the name
  // it was told to listen on, each with its port.
  let allowedHosts = null;
  function hostAllowed(req) {
    if (!allowedHosts) {
      const own = settings.host.includes(":") ? `[${settings.host}]` : settings.host;
      const names = WILDCARD_HOSTS.has(settings.host) ? LOOPBACK_NAMES : [...LOOPBACK_NAMES, own.toLowerCase()];
      allowedHosts = new Set(names.map((n) => `${n}:${settings.port}`));
    }
    return typeof req.headers.host === "string" && allowedHosts.has(req.headers.host.toLowerCase());
  }

  const auth = createAuth({ db, settings, log, events: eventLog });
  const realtime = createRealtime({ catalog, db, auth, settings, log, originAllowed });

  function send(res, status, body, headers = {}) {
    // Bytes are a JSON body as the database wrote it.
    const text = body === null || body === undefined ? "" : typeof body === "string" || body instanceof Uint8Array ? body : JSON.stringify(body);
    const h = { ...headers };
    if (text.length) h["Content-Type"] = "application/json; charset=utf-8";
    res.writeHead(status, h);
    res.end(text);
  }

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !originAllowed(origin)) return {};
    return {
      "Access-Control-Allow-Origin": origin,
      "Access-Control-Expose-Headers": "Content-Range, X-Supabase-Api-Version",
      Vary: "Origin",
    };
  }

  function preflight(req, res) {
    const origin = req.headers.origin;
    if (!origin || !originAllowed(origin)) return send(res, 403, null);
    const asked = String(req.headers["access-control-request-headers"] ?? "");
    const allowHeaders = /^[\w\-, ]*$/.test(asked) && asked ? asked : "authorization, apikey, content-type, prefer, accept, accept-profile, content-profile, x-client-info, x-supabase-api-version";
    send(res, 204, null, {
      ...corsHeaders(req),
      "Access-Control-Allow-Methods": "GET, HEAD, POST, PATCH, DELETE, OPTIONS",
      "Access-Control-Allow-Headers": allowHeaders,
      "Access-Control-Max-Age": "600",
    });
  }

  function checkApiKey(req, url) {
    const key = req.headers.apikey ?? url.searchParams.get("apikey");
    if (!key) throw new ApiError(401, { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
    if (key !== settings.publishableKey) throw new ApiError(401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
  }

  function tableClaims(req) {
    const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? "");
    try {
      return auth.requestClaims(m ? m[1] : null);
    } catch (e) {
      if (e instanceof JwtError) {
        throw e.expired
          ? pgrstError(401, "PGRST303", "JWT expired", null, null)
          : pgrstError(401, "PGRST301", "JWT could not be decoded", null, null);
      }
      throw e;
    }
  }

  async function admin(req, res, url) {
    // Loopback callers only, and never a web page (pages always send Origin).
    if (!isLoopback(req.socket.remoteAddress) || req.headers.origin !== undefined) return send(res, 403, { message: "forbidden" });
    // Other accounts of this machine reach loopback too.
    if (!adminSecretMatches(req.headers[ADMIN_SECRET_HEADER.toLowerCase()], adminSecret.secret)) {
      return send(res, 403, { message: `forbidden: the ${ADMIN_SECRET_HEADER} header of the admin secret file is missing or wrong` });
    }
    const path = url.pathname.slice("/admin/v1".length);
    const email = url.searchParams.get("email") ?? "";
    if (req.method === "GET" && path === "/otp") {
      const c = auth.latestCode(email);
      return c ? send(res, 200, { email, code: c.code, issued_at: new Date(c.issuedAt).toISOString() }) : send(res, 404, { message: "no code issued" });
    }
    if (req.method === "GET" && path === "/sessions") return send(res, 200, await auth.sessionsOf(email));
    if (req.method === "GET" && path === "/events") return send(res, 200, events);
    if (req.method === "POST" && (path === "/users" || path === "/seed")) {
      const body = parseJson(await readBody(req, 64 * 1024), adminBadJson) ?? {};
      if (typeof body.email !== "string") return send(res, 400, { message: "email is required" });
      if (path === "/seed") return send(res, 200, await seed(db, { email: body.email }));
      const user = await auth.createUser(body.email, { fullName: typeof body.full_name === "string" ? body.full_name : null });
      return send(res, 200, { id: user.id, email: user.email });
    }
    return send(res, 404, { message: "not found" });
  }

  async function onRequest(req, res) {
    if (!hostAllowed(req)) {
      res.setHeader("Connection", "close");
      return send(res, 403, { message: "Host not allowed" });
    }
    const url = new URL(req.url ?? "/", "http://local");
    // A page of any site can post a form or text/plain body here without a
    // preflight; such a request is refused before any bound or handler sees
    // it. Clients that are not pages send no Origin.
    const origin = req.headers.origin;
    if (origin !== undefined && !originAllowed(origin)) return send(res, 403, { message: "Origin not allowed" });
    const cors = corsHeaders(req);
    try {
      if (req.method === "OPTIONS") return preflight(req, res);
      const path = url.pathname;
      if (path === "/health") return send(res, 200, { status: "ok" }, cors);
      if (path.startsWith("/admin/v1/")) return await admin(req, res, url);

      if (path.startsWith("/auth/v1/")) {
        checkApiKey(req, url);
        const text = req.method === "GET" || req.method === "HEAD" ? "" : await readBody(req, 1024 * 1024);
        const body = parseJson(text, authBadJson);
        const out = await auth.handle(req, path.slice("/auth/v1".length), url.searchParams, body);
        const version = req.headers["x-supabase-api-version"] ? { "X-Supabase-Api-Version": "2024-01-01" } : {};
        return send(res, out.status, out.body, { ...cors, ...version });
      }

      const m = /^\/rest\/v1\/([^/]+)\/?$/.exec(path);
      if (m) {
        checkApiKey(req, url);
        const claims = tableClaims(req);
        const text = req.method === "GET" || req.method === "HEAD" || req.method === "DELETE" ? "" : await readBody(req, settings.bodyLimit);
        const body = parseJson(text, tableBadJson);
        const search = new URLSearchParams(url.search);
        search.delete("apikey");
        let tableName;
        try {
          tableName = decodeURIComponent(m[1]);
        } catch {
          throw pgrstError(404, "PGRST205", "Could not find the table in the schema cache");
        }
        const out = await handleTable({ catalog, asUser }, { method: req.method, tableName, search, headers: req.headers, body, claims });
        if (out.changes?.length && TABLE_METHODS[req.method]) {
          await realtime.publish(tableName, TABLE_METHODS[req.method], out.changes).catch((e) => log(`realtime publish failed: ${e?.message ?? e}`));
        }
        return send(res, out.status, out.body, { ...cors, ...out.headers });
      }
      if (path === "/rest/v1/" || path === "/rest/v1") return send(res, 404, { code: "PGRST125", details: null, hint: null, message: "Invalid path specified in request URL" }, cors);
      return send(res, 404, { message: "no Route matched with those values" }, cors);
    } catch (e) {
      if (e instanceof BodyTooLarge) {
        res.setHeader("Connection", "close");
        send(res, 413, { code: "PGRST413", details: null, hint: null, message: `Request body is larger than ${settings.bodyLimit} bytes` }, cors);
        req.socket.destroySoon?.();
        return;
      }
      if (e instanceof ApiError) return send(res, e.status, e.body, { ...cors, ...e.headers });
      log(`request failed: ${req.method} ${url.pathname}: ${e?.message ?? e}`);
      if (!res.headersSent) send(res, 500, { code: "XX000", details: null, hint: null, message: "internal error in the local backend" }, cors);
      else res.destroy();
    }
  }

  const server = createServer((req, res) => {
    onRequest(req, res).catch(() => res.destroy());
  });
  server.on("upgrade", (req, socket, head) => {
    socket.on("error", () => {});
    try {
      if (!hostAllowed(req)) {
        socket.end("HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      const url = new URL(req.url ?? "/", "http://local");
      if (url.pathname !== "/realtime/v1/websocket") {
        socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      realtime.handleUpgrade(req, socket, head, url);
    } catch {
      socket.destroy();
    }
  });
  server.on("clientError", (_e, socket) => socket.destroy());
  // Idle connections stay open longer than clients keep them (the hosted
  // backend's do too): a server that closes one first races a client
  // reusing it, which then fails a request it never sent. On a busy machine
  // the client's own idle timer runs late and loses that race.
  server.keepAliveTimeout = 65_000;
  server.headersTimeout = 66_000;

  if (options.seed) {
    const seeded = await seed(db, { email: typeof options.seed === "string" ? options.seed : DEFAULT_SEED_EMAIL });
    log(seeded.created ? `seeded ${seeded.email}` : `seed user ${seeded.email} already present`);
  }

  const adminSecret = writeAdminSecret(options.dataDir ?? null);
  await new Promise((resolve, reject) => {
    const failed = (e) => {
      adminSecret.cleanup();
      reject(e);
    };
    server.once("error", failed);
    server.listen(settings.port, settings.host, () => {
      server.off("error", failed);
      resolve();
    });
  });
  settings.port = server.address().port;
  const url = settings.publicUrl();
  log(`data: ${options.dataDir ?? "in memory"}; publishable key: ${settings.publishableKey}`);
  log(`admin secret file: ${adminSecret.file}`);
  log(`local backend listening on ${url}`);

  let closed = false;
  return {
    url,
    port: settings.port,
    publishableKey: settings.publishableKey,
    jwtSecret: settings.jwtSecret,
    adminSecretFile: adminSecret.file,
    db,
    catalog,
    asUser,
    auth,
    events,
    realtime,
    async close() {
      if (closed) return;
      closed = true;
      realtime.close();
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
      await closeDb();
      adminSecret.cleanup();
    },
  };
}

function parseArgs(argv) {
  const o = { allowedOrigins: [] };
  const value = (i) => {
    if (i >= argv.length) throw new Error(`${argv[i - 1]} needs a value`);
    return argv[i];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === "--port") o.port = Number(value(++i));
    else if (a === "--host") o.host = value(++i);
    else if (a === "--data") o.dataDir = value(++i);
    else if (a === "--memory") o.memory = true;
    else if (a === "--seed") o.seed = argv[i + 1] && !argv[i + 1].startsWith("--") ? argv[++i] : true;
    else if (a === "--token-lifetime") o.tokenLifetime = Number(value(++i));
    else if (a === "--allow-origin") o.allowedOrigins.push(value(++i));
    else if (a === "--publishable-key") o.publishableKey = value(++i);
    else if (a === "--jwt-secret") o.jwtSecret = value(++i);
    else if (a === "--body-limit") o.bodyLimit = Number(value(++i));
    else throw new Error(`unknown argument: ${a}`);
  }
  if (o.memory) o.dataDir = null;
  else o.dataDir = o.dataDir ?? process.env.VANTREL_BACKEND_DATA ?? defaultDataDir();
  return o;
}

async function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(e.message);
    process.exit(2);
  }
  const backend = await startLocalBackendServer(options);
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    await backend.close().catch(() => {});
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  main().catch((e) => {
    console.error(`local backend failed to start: ${e?.message ?? e}`);
    process.exit(1);
  });
}
