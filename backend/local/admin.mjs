// The admin routes' secret. Loopback is shared by every account of the
// machine, so the routes also need a secret made at each start and kept in a
// file only the backend's user can read. The file is one header line, so
// `curl -H @FILE` sends it as it stands and the secret never appears in a
// command line.
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const ADMIN_SECRET_HEADER = "X-Vantrel-Admin-Secret";
export const ADMIN_SECRET_FILE_NAME = "admin-secret";

// Writes a fresh secret into dir (the private data folder), or into a new
// private temporary folder when there is none. Answers the secret, the
// file, and what to remove when the server closes.
export function writeAdminSecret(dataDir) {
  const secret = randomBytes(32).toString("hex");
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), "vantrel-local-backend-admin-"));
  const file = join(dir, ADMIN_SECRET_FILE_NAME);
  const tmp = `${file}.${process.pid}.tmp`;
  rmSync(tmp, { force: true });
  writeFileSync(tmp, `${ADMIN_SECRET_HEADER}: ${secret}\n`, { mode: 0o600, flag: "wx" });
  renameSync(tmp, file);
  return { secret, file, cleanup: dataDir ? () => {} : () => rmSync(dir, { recursive: true, force: true }) };
}

// The header a client sends, read from the file.
export function adminSecretHeaders(file) {
  const m = /^([A-Za-z0-9-]+):[ \t]*(\S+)/.exec(readFileSync(file, "utf8"));
  if (!m) throw new Error(`${file} holds no admin secret`);
  return { [m[1]]: m[2] };
}

const digest = (text) => createHash("sha256").update(String(text)).digest();

export function adminSecretMatches(given, secret) {
  return typeof given === "string" && timingSafeEqual(digest(given), digest(secret));
}
