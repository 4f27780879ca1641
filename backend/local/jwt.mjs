// HS256 access tokens, signed with the server's secret.
import { createHmac, timingSafeEqual } from "node:crypto";

const b64url = (buf) => Buffer.from(buf).toString("base64url");

export function signJwt(claims, secret) {
  const header = b64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
  const body = b64url(JSON.stringify(claims));
  const sig = createHmac("sha256", secret).update(`${header}.${body}`).digest("base64url");
  return `${header}.${body}.${sig}`;
}

export class JwtError extends Error {
  constructor(message, expired = false) {
    super(message);
    this.expired = expired;
  }
}

export function looksLikeJwt(token) {
  return typeof token === "string" && /^[\w-]+\.[\w-]+\.[\w-]+$/.test(token);
}

// Answers the claims of a valid, unexpired token; throws JwtError otherwise.
export function verifyJwt(token, secret, nowSeconds = Date.now() / 1000) {
  if (!looksLikeJwt(token) || token.length > 16384) throw new JwtError("invalid JWT: unable to parse or verify signature");
  const [h, b, s] = token.split(".");
  let header;
  let claims;
  try {
    header = JSON.parse(Buffer.from(h, "base64url").toString("utf8"));
    claims = JSON.parse(Buffer.from(b, "base64url").toString("utf8"));
  } catch {
    throw new JwtError("invalid JWT: unable to parse or verify signature");
  }
  if (!header || header.alg !== "HS256" || !claims || typeof claims !== "object" || Array.isArray(claims)) {
    throw new JwtError("invalid JWT: unable to parse or verify signature, signing method not allowed");
  }
  const expected = createHmac("sha256", secret).update(`${h}.${b}`).digest();
  const given = Buffer.from(s, "base64url");
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw new JwtError("invalid JWT: unable to parse or verify signature, signature is invalid");
  }
  if (typeof claims.exp !== "number" || claims.exp <= nowSeconds) {
    throw new JwtError("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired", true);
  }
  return claims;
}
