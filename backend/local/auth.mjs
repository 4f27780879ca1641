// The auth protocol subset: e-mailed one-time codes (printed instead of
// mailed), sessions with rotating refresh tokens, the user, sign-out.
import { createCipheriv, createDecipheriv, createHash, hkdfSync, randomBytes, randomInt, timingSafeEqual } from "node:crypto";
import { signJwt, verifyJwt, JwtError } from "./jwt.mjs";
import { ApiError } from "./rest.mjs";
import { createRateLimiter, clientAddress } from "./limits.mjs";

const sha256 = (text) => createHash("sha256").update(text).digest("hex");
const MAX_CODE_ATTEMPTS = 5;

// A refresh token is kept sealed under the token it replaced: only whoever
// shows that parent can have the token handed back again, and the database
// holds no live token in the clear.
const sealKey = (parent) => Buffer.from(hkdfSync("sha256", parent, "", "vantrel refresh token", 32));
function sealToken(token, parent) {
  const iv = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", sealKey(parent), iv);
  const body = Buffer.concat([cipher.update(token, "utf8"), cipher.final()]);
  return [iv, cipher.getAuthTag(), body].map((b) => b.toString("base64url")).join(".");
}
function unsealToken(sealed, parent) {
  try {
    const [iv, tag, body] = String(sealed).split(".").map((p) => Buffer.from(p, "base64url"));
    const decipher = createDecipheriv("aes-256-gcm", sealKey(parent), iv);
    decipher.setAuthTag(tag);
    return Buffer.concat([decipher.update(body), decipher.final()]).toString("utf8");
  } catch {
    return null;
  }
}

// Errors in the auth server's shape; the newer shape when the client asks
// for API version 2024-01-01 or later, as every current client does.
export function authError(status, code, message, request) {
  const version = request?.headers?.["x-supabase-api-version"];
  if (version && version >= "2024-01-01") {
    return new ApiError(status, { code, message }, { "X-Supabase-Api-Version": "2024-01-01" });
  }
  return new ApiError(status, { code: status, error_code: code, msg: message });
}

function validEmail(email) {
  return typeof email === "string" && email.length <= 320 && /^[^\s@]+@[^\s@]+$/.test(email);
}

// The hosted service's answer to an address over one of its bounds.
const rateLimited = (req) => authError(429, "over_request_rate_limit", "Request rate limit reached", req);

export function createAuth({ db, settings, log, events }) {
  // Plain codes are kept in memory only, for the loopback admin route.
  const issuedCodes = new Map();
  // Five guesses per code alone would not do: a new code starts a new five.
  // So codes asked for and codes guessed wrong are both bounded per address.
  const codeRequests = createRateLimiter(settings.codeRequestLimit);
  const failedGuesses = createRateLimiter(settings.failedGuessLimit);

  const userJson = (u) => ({
    id: u.id,
    aud: "authenticated",
    role: "authenticated",
    email: u.email,
    email_confirmed_at: u.email_confirmed_at,
    phone: "",
    confirmed_at: u.email_confirmed_at,
    last_sign_in_at: u.last_sign_in_at,
    app_metadata: u.raw_app_meta_data ?? { provider: "email", providers: ["email"] },
    user_metadata: u.raw_user_meta_data ?? {},
    identities: [],
    created_at: u.created_at,
    updated_at: u.updated_at,
    is_anonymous: false,
  });

  const userQuery = `select id, email, raw_app_meta_data, raw_user_meta_data,
      to_json(email_confirmed_at) #>> '{}' as email_confirmed_at, to_json(last_sign_in_at) #>> '{}' as last_sign_in_at,
      to_json(created_at) #>> '{}' as created_at, to_json(updated_at) #>> '{}' as updated_at
    from auth.users`;

  async function userByEmail(email) {
    const { rows } = await db.query(`${userQuery} where lower(email) = lower($1)`, [email]);
    return rows[0] ?? null;
  }
  async function userById(id) {
    const { rows } = await db.query(`${userQuery} where id = $1`, [id]);
    return rows[0] ?? null;
  }

  async function createUser(email, { fullName = null } = {}) {
    if (!validEmail(email)) throw new Error(`not an e-mail address: ${email}`);
    const existing = await userByEmail(email);
    if (existing) return existing;
    const { rows } = await db.query(`insert into auth.users (email) values ($1) returning id`, [email]);
    await db.query(`insert into public.profiles (id, full_name) values ($1, $2) on conflict (id) do nothing`, [rows[0].id, fullName]);
    return userById(rows[0].id);
  }

  async function newRefreshToken(sessionId, parent = null, q = db) {
    const token = randomBytes(24).toString("base64url");
    await q.query(
      `insert into local_auth.refresh_tokens (token_hash, session_id, parent_hash, sealed) values ($1, $2, $3, $4)`,
      [sha256(token), sessionId, parent && sha256(parent), parent && sealToken(token, parent)],
    );
    return token;
  }

  function accessToken(user, sessionId) {
    const now = Math.floor(Date.now() / 1000);
    const exp = now + settings.tokenLifetime;
    const token = signJwt(
      {
        aud: "authenticated",
        exp,
        iat: now,
        iss: `${settings.publicUrl()}/auth/v1`,
        sub: user.id,
        email: user.email,
        phone: "",
        app_metadata: user.raw_app_meta_data ?? { provider: "email", providers: ["email"] },
        user_metadata: user.raw_user_meta_data ?? {},
        role: "authenticated",
        aal: "aal1",
        amr: [{ method: "otp", timestamp: now }],
        session_id: sessionId,
        is_anonymous: false,
      },
      settings.jwtSecret,
    );
    return { token, exp };
  }

  async function sessionAnswer(user, sessionId, refreshToken) {
    const { token, exp } = accessToken(user, sessionId);
    return {
      access_token: token,
      token_type: "bearer",
      expires_in: settings.tokenLifetime,
      expires_at: exp,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }

  // The claims of a request's bearer token, or an auth error.
  function claimsOf(req) {
    const header = req.headers.authorization ?? "";
    const m = /^Bearer\s+(\S+)$/i.exec(header);
    if (!m) throw authError(401, "no_authorization", "This endpoint requires a valid Bearer token", req);
    try {
      return verifyJwt(m[1], settings.jwtSecret);
    } catch (e) {
      if (e instanceof JwtError) throw authError(403, "bad_jwt", e.message, req);
      throw e;
    }
  }

  async function liveSession(claims, req) {
    const { rows } = await db.query(`select id from local_auth.sessions where id = $1 and revoked_at is null`, [
      typeof claims.session_id === "string" && /^[0-9a-f-]{36}$/.test(claims.session_id) ? claims.session_id : "00000000-0000-0000-0000-000000000000",
    ]);
    if (!rows[0]) throw authError(403, "session_not_found", "Session from session_id claim in JWT does not exist", req);
  }

  async function sendOtp(req, body) {
    if (!codeRequests.take(clientAddress(req))) throw rateLimited(req);
    const email = typeof body?.email === "string" ? body.email.trim() : body?.email;
    if (!validEmail(email)) throw authError(400, "validation_failed", "Unable to validate email address: invalid format", req);
    const user = await userByEmail(email);
    // Only existing users get a code here, whatever the request asks.
    if (!user) throw authError(422, "otp_disabled", "Signups not allowed for otp", req);
    const code = String(randomInt(0, 10 ** settings.codeLength)).padStart(settings.codeLength, "0");
    const key = user.email.toLowerCase();
    await db.query(
      `insert into local_auth.otp_codes (email, code_hash, expires_at, attempts) values ($1, $2, now() + make_interval(secs => $3), 0)
       on conflict (email) do update set code_hash = excluded.code_hash, expires_at = excluded.expires_at, attempts = 0`,
      [key, sha256(code), settings.codeLifetime],
    );
    issuedCodes.set(key, { code, issuedAt: Date.now() });
    log(`sign-in code for ${user.email}: ${code}`);
    events.push({ type: "otp_sent", email: user.email });
    return {};
  }

  async function verify(req, body) {
    if (body?.type !== "email" && body?.type !== "magiclink") {
      throw authError(400, "validation_failed", "Verify requires a verification type", req);
    }
    const address = clientAddress(req);
    // Refused while over the bound, the right code included, or guessing
    // would simply go on until the bound lifts.
    if (!failedGuesses.allows(address)) throw rateLimited(req);
    const email = typeof body?.email === "string" ? body.email.trim().toLowerCase() : "";
    const token = typeof body?.token === "string" ? body.token.trim() : "";
    const invalid = () => {
      failedGuesses.take(address);
      return authError(403, "otp_expired", "Token has expired or is invalid", req);
    };
    if (!email || !token || token.length > 64) throw invalid();
    const { rows } = await db.query(
      `select code_hash, attempts, expires_at > now() as live from local_auth.otp_codes where email = $1`,
      [email],
    );
    const rec = rows[0];
    if (!rec || !rec.live || rec.attempts >= MAX_CODE_ATTEMPTS) throw invalid();
    const given = Buffer.from(sha256(token), "hex");
    const expected = Buffer.from(rec.code_hash, "hex");
    if (!timingSafeEqual(given, expected)) {
      await db.query(`update local_auth.otp_codes set attempts = attempts + 1 where email = $1`, [email]);
      throw invalid();
    }
    await db.query(`delete from local_auth.otp_codes where email = $1`, [email]);
    issuedCodes.delete(email);
    const user0 = await userByEmail(email);
    if (!user0) throw invalid();
    await db.query(`update auth.users set last_sign_in_at = now(), email_confirmed_at = coalesce(email_confirmed_at, now()) where id = $1`, [user0.id]);
    const user = await userById(user0.id);
    const { rows: s } = await db.query(`insert into local_auth.sessions (user_id) values ($1) returning id`, [user.id]);
    events.push({ type: "signed_in", email: user.email, session: s[0].id });
    return sessionAnswer(user, s[0].id, await newRefreshToken(s[0].id));
  }

  async function refresh(req, body) {
    const token = typeof body?.refresh_token === "string" ? body.refresh_token : "";
    const notFound = () => authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found", req);
    if (!token || token.length > 256) throw notFound();
    const hash = sha256(token);
    // One transaction, so two refreshes with the same token cannot both
    // find it unspent and each start a chain of their own.
    const outcome = await db.transaction(async (tx) => {
      const { rows } = await tx.query(
        `select r.session_id, r.spent_at is not null as spent,
                r.spent_at is not null and r.spent_at > now() - make_interval(secs => $2) as just_spent,
                s.revoked_at is not null as revoked, s.user_id
         from local_auth.refresh_tokens r join local_auth.sessions s on s.id = r.session_id where r.token_hash = $1`,
        [hash, settings.refreshReuseSeconds],
      );
      const rec = rows[0];
      if (!rec || rec.revoked) return { rec: null };
      if (!rec.spent) {
        await tx.query(`update local_auth.refresh_tokens set spent_at = now() where token_hash = $1`, [hash]);
        await tx.query(`update local_auth.sessions set refreshed_at = now() where id = $1`, [rec.session_id]);
        return { rec, kind: "refreshed", next: await newRefreshToken(rec.session_id, token, tx) };
      }
      if (rec.just_spent) {
        // As the hosted service does, the parent of the session's live token
        // shown again soon after its use is a client that missed the answer
        // (or refreshed twice at once): it gets that live token back, never
        // a new one, so a replayed token cannot fork the session.
        const { rows: live } = await tx.query(
          `select token_hash, sealed from local_auth.refresh_tokens where parent_hash = $1 and session_id = $2 and spent_at is null`,
          [hash, rec.session_id],
        );
        const next = live.length === 1 ? unsealToken(live[0].sealed, token) : null;
        if (next && sha256(next) === live[0].token_hash) return { rec, kind: "repeated", next };
      }
      // Any other spent token shown again means it leaked: end the session.
      await tx.query(`update local_auth.sessions set revoked_at = now() where id = $1`, [rec.session_id]);
      return { rec, kind: "reused" };
    });
    const { rec } = outcome;
    if (!rec) throw notFound();
    if (outcome.kind === "reused") {
      events.push({ type: "refresh_reused", session: rec.session_id });
      throw authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used", req);
    }
    const user = await userById(rec.user_id);
    if (!user) throw notFound();
    events.push({ type: outcome.kind === "repeated" ? "refresh_repeated" : "refreshed", email: user.email, session: rec.session_id });
    return sessionAnswer(user, rec.session_id, outcome.next);
  }

  async function logout(req, search) {
    const claims = claimsOf(req);
    const scope = search.get("scope") ?? "global";
    if (!["global", "local", "others"].includes(scope)) throw authError(400, "validation_failed", "Unsupported logout scope", req);
    const sid = typeof claims.session_id === "string" && /^[0-9a-f-]{36}$/.test(claims.session_id) ? claims.session_id : null;
    if (scope === "global") {
      await db.query(`update local_auth.sessions set revoked_at = now() where user_id = $1 and revoked_at is null`, [claims.sub]);
    } else if (scope === "local") {
      await db.query(`update local_auth.sessions set revoked_at = now() where id = $1 and revoked_at is null`, [sid]);
    } else {
      await db.query(`update local_auth.sessions set revoked_at = now() where user_id = $1 and id <> $2 and revoked_at is null`, [claims.sub, sid]);
    }
    events.push({ type: "logout", email: claims.email, scope, session: sid });
  }

  async function handle(req, path, search, body) {
    if (path === "/otp" && req.method === "POST") return { status: 200, body: await sendOtp(req, body) };
    if (path === "/verify" && req.method === "POST") return { status: 200, body: await verify(req, body) };
    if (path === "/token" && req.method === "POST") {
      const grant = search.get("grant_type");
      if (grant !== "refresh_token") throw authError(400, "unsupported_grant_type", "unsupported_grant_type", req);
      return { status: 200, body: await refresh(req, body) };
    }
    if (path === "/user" && req.method === "GET") {
      const claims = claimsOf(req);
      await liveSession(claims, req);
      const user = await userById(claims.sub);
      if (!user) throw authError(403, "user_not_found", "User from sub claim in JWT does not exist", req);
      return { status: 200, body: userJson(user) };
    }
    if (path === "/logout" && req.method === "POST") {
      await logout(req, search);
      return { status: 204, body: null };
    }
    if (path === "/settings" && req.method === "GET") {
      return { status: 200, body: { external: { email: true }, disable_signup: true, mailer_autoconfirm: false } };
    }
    throw authError(404, "not_found", "Not Found", req);
  }

  async function sessionsOf(email) {
    const { rows } = await db.query(
      `select s.id, to_json(s.created_at) #>> '{}' as created_at, to_json(s.revoked_at) #>> '{}' as revoked_at
       from local_auth.sessions s join auth.users u on u.id = s.user_id where lower(u.email) = lower($1) order by s.created_at`,
      [email],
    );
    return rows;
  }

  return {
    handle,
    createUser,
    userByEmail,
    sessionsOf,
    latestCode: (email) => issuedCodes.get(String(email).toLowerCase()) ?? null,
    // The claims a table or channel request acts under: a valid access token,
    // or the publishable key alone (anonymous).
    requestClaims(token) {
      if (!token || token === settings.publishableKey) return { role: "anon" };
      return verifyJwt(token, settings.jwtSecret);
    },
  };
}
