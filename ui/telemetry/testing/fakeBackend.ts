// A stand-in for the backend client in unit tests: records each request as
// made and keeps inserted rows in memory, so a test can read back what a
// user would see. `answer` overrides the reply of any request; `delayMs`
// slows requests down (fake timers advance it).
import type { SupabaseClient } from "@supabase/supabase-js";

export interface FakeRequest {
  table: string;
  op: "select" | "insert" | "update" | "delete";
  values?: unknown;
  filters: [string, string, unknown][];
  select?: string;
  single?: "one" | "maybe";
  order: [string, boolean][];
  limit?: number;
  started: number;
  finished?: number;
}

// What Postgres refuses in text and jsonb: U+0000 and lone surrogates.
export function refused(value: unknown): boolean {
  if (typeof value === "string") return /\0|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(value);
  if (Array.isArray(value)) return value.some(refused);
  if (value && typeof value === "object") return Object.values(value).some(refused);
  return false;
}

type Reply = { data: unknown; error: { message: string } | null };

export interface FakeBackendOptions {
  user?: { id: string } | null;
  teamId?: string | null;
  answer?: (req: FakeRequest) => Reply | undefined | Promise<Reply | undefined>;
  delayMs?: (req: FakeRequest) => number;
  now?: () => number;
}

export function createFakeBackend(options: FakeBackendOptions = {}) {
  const requests: FakeRequest[] = [];
  const tables = new Map<string, Record<string, unknown>[]>();
  let nextId = 1;
  const user = options.user === undefined ? { id: "user-1" } : options.user;
  const teamId = options.teamId === undefined ? "team-1" : options.teamId;
  const rows = (t: string) => {
    if (!tables.has(t)) tables.set(t, []);
    return tables.get(t)!;
  };
  const matches = (row: Record<string, unknown>, filters: FakeRequest["filters"]) =>
    filters.every(([col, op, v]) => (op === "eq" ? row[col] === v : op === "is" ? row[col] === v : op === "in" ? (v as unknown[]).includes(row[col]) : true));

  const serve = (req: FakeRequest): Reply => {
    if (req.table === "team_members" && req.op === "select") {
      return { data: teamId ? (req.single ? { team_id: teamId } : [{ team_id: teamId }]) : null, error: null };
    }
    const list = rows(req.table);
    if (req.op === "insert") {
      const many = Array.isArray(req.values);
      const inserted = (many ? (req.values as Record<string, unknown>[]) : [req.values as Record<string, unknown>]).map((v) => ({ id: `${req.table}-${nextId++}`, ...v }));
      if (refused(inserted)) return { data: null, error: { message: "unsupported Unicode escape sequence" } };
      list.push(...inserted);
      if (req.select === undefined) return { data: null, error: null };
      return { data: req.single ? inserted[0] : inserted, error: null };
    }
    if (req.op === "update") {
      if (refused(req.values)) return { data: null, error: { message: "unsupported Unicode escape sequence" } };
      const hit = list.filter((r) => matches(r, req.filters));
      for (const r of hit) Object.assign(r, structuredClone(req.values));
      return { data: req.select === undefined ? null : hit, error: null };
    }
    if (req.op === "delete") {
      const keep = list.filter((r) => !matches(r, req.filters));
      tables.set(req.table, keep);
      return { data: null, error: null };
    }
    const hit = list.filter((r) => matches(r, req.filters));
    return { data: req.single ? (hit[0] ?? null) : hit, error: null };
  };

  const clock = options.now ?? (() => Date.now());

  function builder(table: string) {
    const req: FakeRequest = { table, op: "select", filters: [], order: [], started: 0 };
    const b = {
      select(cols = "*") {
        if (req.op === "select") req.op = "select";
        req.select = cols;
        return b;
      },
      insert(values: unknown) {
        req.op = "insert";
        req.values = structuredClone(values);
        return b;
      },
      update(values: unknown) {
        req.op = "update";
        req.values = structuredClone(values);
        return b;
      },
      delete() {
        req.op = "delete";
        return b;
      },
      eq(col: string, v: unknown) {
        req.filters.push([col, "eq", v]);
        return b;
      },
      is(col: string, v: unknown) {
        req.filters.push([col, "is", v]);
        return b;
      },
      in(col: string, v: unknown[]) {
        req.filters.push([col, "in", v]);
        return b;
      },
      order(col: string, o: { ascending?: boolean } = {}) {
        req.order.push([col, o.ascending !== false]);
        return b;
      },
      limit(n: number) {
        req.limit = n;
        return b;
      },
      single() {
        req.single = "one";
        return b;
      },
      maybeSingle() {
        req.single = "maybe";
        return b;
      },
      then<A, B>(ok?: (r: Reply) => A, bad?: (e: unknown) => B) {
        return run().then(ok, bad);
      },
    };
    let running: Promise<Reply> | null = null;
    const run = () =>
      (running ??= (async () => {
        req.started = clock();
        requests.push(req);
        const ms = options.delayMs?.(req) ?? 0;
        if (ms > 0) await new Promise((r) => setTimeout(r, ms));
        const custom = await options.answer?.(req);
        const reply = custom ?? serve(req);
        req.finished = clock();
        return reply;
      })());
    return b;
  }

  const client = {
    from: (table: string) => builder(table),
    auth: {
      getUser: async () => (user ? { data: { user }, error: null } : { data: { user: null }, error: { message: "Auth session missing!" } }),
      getSession: async () => ({ data: { session: user ? { access_token: "token-1" } : null }, error: null }),
    },
  };

  return {
    client: client as unknown as SupabaseClient,
    requests,
    tables,
    rows,
    writes: () => requests.filter((r) => r.op !== "select"),
  };
}
