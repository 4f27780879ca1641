// The realtime WebSocket protocol subset: channels that follow table
// changes ("postgres_changes"), heartbeats, token updates and leaving.
// Changes come from writes made through this server; each notice goes only
// to subscribers who are members of the changed row's team.
import { WebSocketServer } from "ws";
import { JwtError } from "./jwt.mjs";

const EVENTS = new Set(["*", "INSERT", "UPDATE", "DELETE"]);
const FILTER_OPS = { eq: (a, b) => a === b, neq: (a, b) => a !== b, lt: (a, b) => cmp(a, b) < 0, lte: (a, b) => cmp(a, b) <= 0, gt: (a, b) => cmp(a, b) > 0, gte: (a, b) => cmp(a, b) >= 0 };

function cmp(a, b) {
  const na = Number(a);
  const nb = Number(b);
  if (a !== "" && b !== "" && !Number.isNaN(na) && !Number.isNaN(nb)) return na - nb;
  return a < b ? -1 : a > b ? 1 : 0;
}

const q = (name) => `"${String(name).replace(/"/g, '""')}"`;
const asText = (v) => (v === null || v === undefined ? null : typeof v === "object" ? JSON.stringify(v) : String(v));

// "mission_id=eq.<id>" → a test on a row; null when the text is not a filter.
function parseFilter(table, text) {
  const m = /^([A-Za-z_][A-Za-z0-9_]*)=(eq|neq|lt|lte|gt|gte|in)\.(.*)$/s.exec(text);
  if (!m || !table.types.has(m[1])) return null;
  const [, column, op, operand] = m;
  if (op === "in") {
    if (!operand.startsWith("(") || !operand.endsWith(")")) return null;
    const values = operand.slice(1, -1).split(",").map((s) => s.trim().replace(/^"(.*)"$/, "$1"));
    return (row) => values.includes(asText(row[column]));
  }
  return (row) => {
    const v = asText(row[column]);
    return v !== null && FILTER_OPS[op](v, operand);
  };
}

export function createRealtime({ catalog, db, auth, settings, log, originAllowed }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 });
  const sockets = new Set();
  let nextBindingId = 1;

  function send(ws, vsn, joinRef, ref, topic, event, payload) {
    if (ws.readyState !== ws.OPEN) return;
    const msg = vsn === "2.0.0" ? [joinRef ?? null, ref ?? null, topic, event, payload] : { join_ref: joinRef ?? null, ref: ref ?? null, topic, event, payload };
    ws.send(JSON.stringify(msg));
  }

  function decode(vsn, data) {
    let m;
    try {
      m = JSON.parse(data);
    } catch {
      return null;
    }
    if (vsn === "2.0.0") {
      if (!Array.isArray(m) || m.length !== 5) return null;
      m = { join_ref: m[0], ref: m[1], topic: m[2], event: m[3], payload: m[4] };
    }
    if (!m || typeof m !== "object" || Array.isArray(m)) return null;
    const okRef = (r) => r === null || r === undefined || typeof r === "string";
    if (typeof m.topic !== "string" || typeof m.event !== "string" || !okRef(m.ref) || !okRef(m.join_ref)) return null;
    if (m.payload !== undefined && (m.payload === null || typeof m.payload !== "object" || Array.isArray(m.payload))) return null;
    return { ...m, payload: m.payload ?? {} };
  }

  function claimsFor(token) {
    try {
      return { claims: auth.requestClaims(typeof token === "string" ? token : null) };
    } catch (e) {
      if (e instanceof JwtError) return { error: e.expired ? "Token has expired" : "Invalid token" };
      throw e;
    }
  }

  function join(conn, m) {
    const reply = (status, response) => send(conn.ws, conn.vsn, m.join_ref, m.ref, m.topic, "phx_reply", { status, response });
    if (!m.topic.startsWith("realtime:") || m.topic.length > 255) return reply("error", { reason: "topic must begin with realtime:" });
    const config = m.payload.config ?? {};
    if (config.private === true) return reply("error", { reason: "private channels are not supported" });
    const { claims, error } = claimsFor(m.payload.access_token);
    if (error) return reply("error", { reason: error });
    const wanted = config.postgres_changes ?? [];
    if (!Array.isArray(wanted) || wanted.length > 100) return reply("error", { reason: "postgres_changes must be a list" });
    const bindings = [];
    for (const b of wanted) {
      const bad = (why) => reply("error", { reason: `Unable to subscribe to changes with given parameters: ${why}` });
      if (!b || typeof b !== "object") return bad("binding is not an object");
      if (!EVENTS.has(b.event)) return bad("unknown event");
      if ((b.schema ?? "public") !== "public") return bad("unknown schema");
      const table = typeof b.table === "string" ? catalog.tables.get(b.table) : null;
      if (!table) return bad("unknown table");
      let test = () => true;
      if (b.filter !== undefined && b.filter !== null) {
        if (typeof b.filter !== "string" || b.filter.length > 1000) return bad("invalid filter");
        test = parseFilter(table, b.filter);
        if (!test) return bad("invalid filter");
      }
      bindings.push({ id: nextBindingId++, event: b.event, schema: "public", table: table.name, filter: b.filter ?? undefined, test });
    }
    conn.channels.set(m.topic, { joinRef: m.join_ref, claims, bindings });
    reply("ok", { postgres_changes: bindings.map(({ id, event, schema, table, filter }) => ({ id, event, schema, table, ...(filter !== undefined ? { filter } : {}) })) });
    if (bindings.length) {
      send(conn.ws, conn.vsn, m.join_ref, null, m.topic, "system", {
        channel: m.topic.slice("realtime:".length),
        extension: "postgres_changes",
        message: "Subscribed to PostgreSQL",
        status: "ok",
      });
    }
  }

  function onMessage(conn, data, isBinary) {
    if (isBinary) return;
    const m = decode(conn.vsn, data.toString("utf8"));
    if (!m) return; // a frame of the wrong shape has no reference to answer
    const reply = (status, response = {}) => send(conn.ws, conn.vsn, m.join_ref, m.ref, m.topic, "phx_reply", { status, response });
    if (m.topic === "phoenix") {
      if (m.event === "heartbeat") reply("ok");
      return;
    }
    switch (m.event) {
      case "phx_join":
        return join(conn, m);
      case "phx_leave":
        conn.channels.delete(m.topic);
        return reply("ok");
      case "access_token": {
        const ch = conn.channels.get(m.topic);
        if (!ch) return reply("error", { reason: "channel not joined" });
        const { claims, error } = claimsFor(m.payload.access_token);
        if (error) return reply("error", { reason: error });
        ch.claims = claims;
        return reply("ok");
      }
      default:
        if (m.ref) reply("error", { reason: `unsupported event: ${m.event.slice(0, 40)}` });
    }
  }

  function handleUpgrade(req, socket, head, url) {
    const key = url.searchParams.get("apikey");
    const origin = req.headers.origin;
    if (key !== settings.publishableKey || (origin !== undefined && !originAllowed(origin))) {
      socket.end("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const vsn = url.searchParams.get("vsn") === "2.0.0" ? "2.0.0" : "1.0.0";
    wss.handleUpgrade(req, socket, head, (ws) => {
      const conn = { ws, vsn, channels: new Map() };
      sockets.add(conn);
      ws.on("message", (data, isBinary) => {
        try {
          onMessage(conn, data, isBinary);
        } catch (e) {
          log(`realtime message failed: ${e?.message ?? e}`);
        }
      });
      ws.on("close", () => sockets.delete(conn));
      ws.on("error", () => sockets.delete(conn));
    });
  }

  // The team a changed row belongs to, through its own column or its parent's.
  async function teamOf(tableName, rows) {
    const table = catalog.tables.get(tableName);
    if (table.types.has("team_id")) return rows.map((r) => r.team_id ?? null);
    // The owning parent: a required single-column key to a table with a team.
    const fk = table.fks.find(
      (k) => k.cols.length === 1 && table.required.has(k.cols[0]) && catalog.tables.get(k.refTable)?.types.has("team_id"),
    );
    if (!fk) return rows.map(() => null);
    const ids = [...new Set(rows.map((r) => r[fk.cols[0]]).filter((v) => v != null))];
    if (!ids.length) return rows.map(() => null);
    const { rows: found } = await db.query(
      `select ${q(fk.refCols[0])}::text as id, team_id::text as team_id from public.${q(fk.refTable)} where ${q(fk.refCols[0])}::text = any($1::text[])`,
      [ids],
    );
    const byId = new Map(found.map((r) => [r.id, r.team_id]));
    return rows.map((r) => byId.get(String(r[fk.cols[0]])) ?? null);
  }

  async function isMember(userId, teamId, cache) {
    const key = `${userId}/${teamId}`;
    if (!cache.has(key)) {
      const { rows } = await db.query(`select 1 from public.team_members where user_id = $1 and team_id = $2`, [userId, teamId]);
      cache.set(key, rows.length > 0);
    }
    return cache.get(key);
  }

  // Called after a write committed.
  async function publish(tableName, type, rows) {
    const table = catalog.tables.get(tableName);
    if (!table?.published || !rows.length || !sockets.size) return;
    const teams = await teamOf(tableName, rows);
    const columns = table.columns.map((name) => ({ name, type: table.types.get(name) }));
    const pkOnly = (r) => Object.fromEntries((table.pk.length ? table.pk : ["id"]).map((c) => [c, r[c]]));
    const cache = new Map();
    const now = Date.now() / 1000;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      const team = teams[i];
      const data = {
        schema: "public",
        table: tableName,
        commit_timestamp: new Date().toISOString(),
        type,
        columns,
        errors: null,
        ...(type === "DELETE" ? { old_record: pkOnly(row) } : { record: row }),
        ...(type === "UPDATE" ? { old_record: pkOnly(row) } : {}),
      };
      for (const conn of sockets) {
        for (const [topic, ch] of conn.channels) {
          const c = ch.claims;
          if (!team || c.role !== "authenticated" || typeof c.sub !== "string" || !(c.exp > now)) continue;
          const ids = ch.bindings
            .filter((b) => b.table === tableName && (b.event === "*" || b.event === type) && b.test(type === "DELETE" ? { ...row } : row))
            .map((b) => b.id);
          if (!ids.length) continue;
          if (!(await isMember(c.sub, team, cache))) continue;
          send(conn.ws, conn.vsn, ch.joinRef, null, topic, "postgres_changes", { ids, data });
        }
      }
    }
  }

  function close() {
    for (const conn of sockets) conn.ws.terminate();
    sockets.clear();
    wss.close();
  }

  return { handleUpgrade, publish, close, connections: () => sockets.size };
}
