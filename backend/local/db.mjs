// The embedded Postgres: opening it, loading the schema, the catalog the
// request parsers check names against, and running a statement as a user.
import { PGlite } from "@electric-sql/pglite";
import { createHash, randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, writeFileSync, renameSync, statSync, lstatSync, chmodSync, openSync, closeSync, fstatSync, fchmodSync, rmSync, constants } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const backendDir = join(here, "..");

// The auth server's own state; never granted to the request roles.
const LOCAL_AUTH_SQL = `
create schema if not exists local_auth;
revoke all on schema local_auth from public;
create table if not exists local_auth.settings (key text primary key, value text not null);
create table if not exists local_auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz,
  revoked_at timestamptz
);
create table if not exists local_auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references local_auth.sessions (id) on delete cascade,
  created_at timestamptz not null default now(),
  spent_at timestamptz
);
-- Each token names the token it replaced, and holds itself sealed under that
-- one, so a client that lost a refresh answer can be given it again.
alter table local_auth.refresh_tokens add column if not exists parent_hash text;
alter table local_auth.refresh_tokens add column if not exists sealed text;
create index if not exists refresh_tokens_parent_idx on local_auth.refresh_tokens (parent_hash);
create table if not exists local_auth.otp_codes (
  email text primary key,
  code_hash text not null,
  expires_at timestamptz not null,
  attempts integer not null default 0
);
`;

export function schemaSql() {
  return {
    stub: readFileSync(join(backendDir, "auth-stub.sql"), "utf8"),
    schema: readFileSync(join(backendDir, "schema.sql"), "utf8"),
  };
}

async function applySchema(db) {
  const { stub, schema } = schemaSql();
  await db.exec(stub);
  await db.exec(schema);
  await db.exec(LOCAL_AUTH_SQL);
}

function pgliteVersion() {
  try {
    const pkg = join(here, "..", "..", "node_modules", "@electric-sql", "pglite", "package.json");
    return JSON.parse(readFileSync(pkg, "utf8")).version;
  } catch {
    return "unknown";
  }
}

// A fresh database costs seconds of initdb; a snapshot of one with the schema
// loaded starts in about half that. Kept per user, keyed by what built it.
function templateCachePath() {
  const { stub, schema } = schemaSql();
  const key = createHash("sha256").update(pgliteVersion()).update(stub).update(schema).update(LOCAL_AUTH_SQL).digest("hex").slice(0, 16);
  const uid = typeof process.getuid === "function" ? process.getuid() : "user";
  return { dir: join(tmpdir(), `vantrel-local-backend-${uid}`), file: `template-${key}.tar` };
}

const ownUid = () => (typeof process.getuid === "function" ? process.getuid() : null);

// The cache sits in the shared temporary folder, where another account can
// take its name first: as a link (to a folder of this user's, which would be
// chmodded and filled), or as a folder of its own. The folder is opened
// without following a link and checked on the open descriptor.
function usableCacheDir(dir) {
  try {
    mkdirSync(dir, { mode: 0o700 });
  } catch (e) {
    if (e?.code !== "EEXIST") return false;
  }
  let fd = null;
  try {
    fd = openSync(dir, constants.O_RDONLY | constants.O_DIRECTORY | constants.O_NOFOLLOW);
    const st = fstatSync(fd);
    if (!st.isDirectory() || (ownUid() !== null && st.uid !== ownUid())) return false;
    if ((st.mode & 0o077) !== 0) fchmodSync(fd, 0o700);
    return true;
  } catch {
    return false;
  } finally {
    if (fd !== null) closeSync(fd);
  }
}

// The snapshot, when it is a plain file of this user's that no one else
// could have written; else null.
function readOwnFile(path) {
  let fd = null;
  try {
    fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
    const st = fstatSync(fd);
    if (!st.isFile() || (ownUid() !== null && st.uid !== ownUid()) || (st.mode & 0o022) !== 0) return null;
    return readFileSync(fd);
  } catch {
    return null;
  } finally {
    if (fd !== null) closeSync(fd);
  }
}

async function openMemory() {
  const { dir, file } = templateCachePath();
  const path = join(dir, file);
  const cached = usableCacheDir(dir) ? readOwnFile(path) : null;
  if (cached) {
    try {
      const blob = new Blob([cached]);
      const db = new PGlite({ loadDataDir: blob });
      await db.waitReady;
      return db;
    } catch {
      // a damaged snapshot: build afresh below
    }
  }
  const db = new PGlite();
  await db.waitReady;
  await applySchema(db);
  if (usableCacheDir(dir)) {
    const tmp = `${path}.${process.pid}.${randomBytes(6).toString("hex")}.tmp`;
    try {
      const dump = await db.dumpDataDir("none");
      writeFileSync(tmp, Buffer.from(await dump.arrayBuffer()), { mode: 0o600, flag: "wx" });
      renameSync(tmp, path);
    } catch {
      // the cache is only a speed-up
      rmSync(tmp, { force: true });
    }
  }
  return db;
}

// Drops every group and other permission under dir (links are not followed).
function tightenTree(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    const st = lstatSync(path);
    if (st.isSymbolicLink()) continue;
    if ((st.mode & 0o077) !== 0) chmodSync(path, st.mode & 0o700);
    if (st.isDirectory()) tightenTree(path);
  }
}

// The data folder holds the token signing secret (in its tables and its
// write-ahead log), so it is its user's alone: the folder 0700, files 0600.
// New files follow the umask; the embedded Postgres sets the modes of the
// files it unpacks itself (0666), and a folder made by an older version may
// be open, so the modes are also put right after every open.
function makePrivate(dataDir) {
  process.umask(process.umask() | 0o077);
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const st = statSync(dataDir);
  if (!st.isDirectory()) throw new Error(`the data folder ${dataDir} is not a folder`);
  if (typeof process.getuid === "function" && st.uid !== process.getuid()) {
    throw new Error(`the data folder ${dataDir} belongs to another user`);
  }
  if ((st.mode & 0o777) !== 0o700) chmodSync(dataDir, 0o700);
  tightenTree(dataDir);
}

async function openDir(dataDir) {
  makePrivate(dataDir);
  const fresh = readdirSync(dataDir).length === 0;
  const db = new PGlite(dataDir);
  await db.waitReady;
  tightenTree(dataDir);
  const { rows } = await db.query(`select to_regclass('public.missions') is not null as ready`);
  if (fresh || !rows[0].ready) await applySchema(db);
  else await db.exec(LOCAL_AUTH_SQL);
  return db;
}

// Column, key and publication facts of the public schema.
async function loadCatalog(db) {
  const cols = await db.query(`
    select c.table_name as table, c.column_name as name, c.udt_name as type, c.is_nullable = 'YES' as nullable
    from information_schema.columns c
    join information_schema.tables t on t.table_schema = c.table_schema and t.table_name = c.table_name
    where c.table_schema = 'public' and t.table_type = 'BASE TABLE'
    order by c.table_name, c.ordinal_position`);
  const fks = await db.query(`
    select c.conname as name, cl.relname as table, rl.relname as ref_table,
      array(select a.attname::text from unnest(c.conkey) with ordinality k(n, i)
            join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.n order by k.i) as cols,
      array(select a.attname::text from unnest(c.confkey) with ordinality k(n, i)
            join pg_attribute a on a.attrelid = c.confrelid and a.attnum = k.n order by k.i) as ref_cols
    from pg_constraint c
    join pg_class cl on cl.oid = c.conrelid join pg_namespace n on n.oid = cl.relnamespace
    join pg_class rl on rl.oid = c.confrelid join pg_namespace rn on rn.oid = rl.relnamespace
    where c.contype = 'f' and n.nspname = 'public' and rn.nspname = 'public'
    order by c.conname`);
  const pks = await db.query(`
    select cl.relname as table, array(select a.attname::text from unnest(c.conkey) with ordinality k(n, i)
      join pg_attribute a on a.attrelid = c.conrelid and a.attnum = k.n order by k.i) as cols
    from pg_constraint c join pg_class cl on cl.oid = c.conrelid join pg_namespace n on n.oid = cl.relnamespace
    where c.contype = 'p' and n.nspname = 'public'`);
  const pubs = await db.query(`
    select tablename as table from pg_publication_tables
    where pubname = 'supabase_realtime' and schemaname = 'public'`);

  const tables = new Map();
  for (const r of cols.rows) {
    if (!tables.has(r.table)) tables.set(r.table, { name: r.table, columns: [], types: new Map(), required: new Set(), pk: [], fks: [], published: false });
    const t = tables.get(r.table);
    t.columns.push(r.name);
    t.types.set(r.name, r.type);
    if (!r.nullable) t.required.add(r.name);
  }
  const fkList = fks.rows.map((r) => ({ name: r.name, table: r.table, refTable: r.ref_table, cols: r.cols, refCols: r.ref_cols }));
  for (const fk of fkList) tables.get(fk.table)?.fks.push(fk);
  for (const r of pks.rows) if (tables.has(r.table)) tables.get(r.table).pk = r.cols;
  for (const r of pubs.rows) if (tables.has(r.table)) tables.get(r.table).published = true;
  return { tables, fks: fkList };
}

// ---------------------------------------------------------------- raw rows

// One statement in the extended protocol with text parameters (their types
// left to the server, as the query call leaves them) and text results.
function extendedQuery(sql, values) {
  const cstr = (text) => Buffer.from(`${text}\0`, "utf8");
  const message = (type, body) => {
    const head = Buffer.alloc(5);
    head.write(type, 0, "latin1");
    head.writeInt32BE(body.length + 4, 1);
    return Buffer.concat([head, body]);
  };
  const int16 = (n) => {
    const b = Buffer.alloc(2);
    b.writeInt16BE(n);
    return b;
  };
  const int32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeInt32BE(n);
    return b;
  };
  const params = [];
  for (const v of values) {
    if (v === null || v === undefined) params.push(int32(-1));
    else {
      const bytes = Buffer.from(String(v), "utf8");
      params.push(int32(bytes.length), bytes);
    }
  }
  return Buffer.concat([
    message("P", Buffer.concat([cstr(""), cstr(sql), int16(0)])),
    message("B", Buffer.concat([cstr(""), cstr(""), int16(0), int16(values.length), ...params, int16(0)])),
    message("E", Buffer.concat([cstr(""), int32(0)])),
    message("S", Buffer.alloc(0)),
  ]);
}

// The first data row of a response, its fields as bytes (null for NULL);
// an error response is thrown with the fields a database error carries.
function readFirstRow(data) {
  let row = null;
  let error = null;
  for (let at = 0; at + 5 <= data.length; ) {
    const type = data[at];
    const end = at + 1 + data.readInt32BE(at + 1);
    if (end > data.length) break;
    if (type === 0x44 /* D */ && row === null) {
      const n = data.readInt16BE(at + 5);
      row = [];
      let p = at + 7;
      for (let i = 0; i < n; i++) {
        const len = data.readInt32BE(p);
        p += 4;
        if (len < 0) row.push(null);
        else {
          row.push(data.subarray(p, p + len));
          p += len;
        }
      }
    } else if (type === 0x45 /* E */ && error === null) {
      const fields = {};
      let p = at + 5;
      while (p < end && data[p] !== 0) {
        const code = String.fromCharCode(data[p]);
        const stop = data.indexOf(0, p + 1);
        fields[code] = data.toString("utf8", p + 1, stop);
        p = stop + 1;
      }
      error = Object.assign(new Error(fields.M ?? "database error"), {
        severity: fields.S,
        code: fields.C,
        detail: fields.D,
        hint: fields.H,
      });
    }
    at = end;
  }
  if (error) throw error;
  return row;
}

export async function openDatabase({ dataDir = null } = {}) {
  const db = dataDir ? await openDir(dataDir) : await openMemory();
  await db.exec(`set timezone to 'UTC'`);
  const catalog = await loadCatalog(db);

  // Runs fn inside one transaction as the request's role, so the row rules
  // of the schema are the ones enforced. Only two roles are ever taken.
  async function asUser(claims, fn) {
    const role = claims && claims.role === "authenticated" ? "authenticated" : "anon";
    return db.transaction(async (tx) => {
      await tx.exec(`set local role ${role}`);
      await tx.query(
        `select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true),
                set_config('request.jwt.claim.role', $3, true)`,
        [JSON.stringify(claims ?? { role: "anon" }), claims?.sub ?? "", role],
      );
      // The first row as the bytes the database wrote: a body the statement
      // built as JSON goes out as it is, never decoded into a string and
      // encoded back (for a large read, about half the time it took).
      const firstRowBytes = async (sql, values = []) => {
        if (tx.closed) throw new Error("Transaction is closed");
        const chunks = [];
        const onRawData = (bytes) => chunks.push(Buffer.from(bytes));
        await db.runExclusive(() => db.execProtocolRawStream(extendedQuery(sql, values), { syncToFs: false, onRawData }));
        return readFirstRow(Buffer.concat(chunks));
      };
      tx.firstRowBytes = firstRowBytes;
      return fn(tx);
    });
  }

  return { db, catalog, asUser, close: () => db.close() };
}
