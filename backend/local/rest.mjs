// The table protocol subset: PostgREST-style query strings turned into
// parameterised SQL. Every name is checked against the catalog before it is
// quoted into a statement; every value travels as a parameter.

export class ApiError extends Error {
  constructor(status, body, headers = {}) {
    super(body?.message ?? "error");
    this.status = status;
    this.body = body;
    this.headers = headers;
  }
}

export const pgrstError = (status, code, message, details = null, hint = null) =>
  new ApiError(status, { code, details, hint, message });

const parseError = (what, details = null) => pgrstError(400, "PGRST100", `failed to parse ${what}`, details);

const q = (name) => `"${String(name).replace(/"/g, '""')}"`;
const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const RESERVED = new Set(["select", "order", "limit", "offset", "columns", "on_conflict"]);
const MAX_DEPTH = 4;

// ---------------------------------------------------------------- parsing

// Split at commas that are outside parentheses and double quotes.
function splitTop(text, what) {
  const parts = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c === "(") depth++;
    else if (c === ")") {
      depth--;
      if (depth < 0) throw parseError(what, `unexpected ")" at ${i}`);
    } else if (c === "," && depth === 0) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  if (depth !== 0 || quoted) throw parseError(what, "unbalanced parentheses or quotes");
  parts.push(text.slice(start));
  return parts;
}

function readName(text, what) {
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) return text.slice(1, -1).replace(/""/g, '"');
  if (!NAME.test(text)) throw parseError(what, `unexpected "${text.slice(0, 60)}"`);
  return text;
}

function stripBlanks(text) {
  let quoted = false;
  let out = "";
  for (const c of text) {
    if (c === '"') quoted = !quoted;
    if (!quoted && /\s/.test(c)) continue;
    out += c;
  }
  return out;
}

export function parseSelect(text, depth = 0) {
  if (depth > MAX_DEPTH) throw parseError("select", "embedding nested too deeply");
  const src = stripBlanks(text ?? "*") || "*";
  if (src.length > 8192) throw parseError("select", "select text too long");
  return splitTop(src, "select").map((raw) => {
    if (raw === "") throw parseError("select", "empty item");
    if (raw === "*") return { kind: "star" };
    const open = raw.indexOf("(");
    if (open >= 0) {
      if (!raw.endsWith(")")) throw parseError("select", `unexpected text after embed "${raw.slice(0, 60)}"`);
      const head = raw.slice(0, open);
      const inner = raw.slice(open + 1, -1);
      if (inner === "") throw parseError("select", "empty embed");
      let alias = null;
      let rest = head;
      const colon = head.indexOf(":");
      if (colon >= 0) {
        alias = readName(head.slice(0, colon), "select");
        rest = head.slice(colon + 1);
      }
      const [target, ...marks] = rest.split("!");
      let hint = null;
      for (const m of marks) {
        if (m === "inner" || m === "left") continue;
        if (hint !== null) throw parseError("select", "more than one embed hint");
        hint = readName(m, "select");
      }
      return { kind: "embed", alias, target: readName(target, "select"), hint, items: parseSelect(inner, depth + 1) };
    }
    if (raw.includes("->") || raw.includes("::") || raw.startsWith("...")) {
      throw parseError("select", `unsupported select item "${raw.slice(0, 60)}"`);
    }
    const colon = raw.indexOf(":");
    if (colon >= 0) return { kind: "col", alias: readName(raw.slice(0, colon), "select"), name: readName(raw.slice(colon + 1), "select") };
    return { kind: "col", alias: null, name: readName(raw, "select") };
  });
}

// ---------------------------------------------------------------- building

class Params {
  constructor() {
    this.values = [];
  }
  add(value) {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

function tableOf(catalog, name) {
  const t = catalog.tables.get(name);
  if (!t) throw pgrstError(404, "PGRST205", `Could not find the table 'public.${name}' in the schema cache`);
  return t;
}

function checkColumn(table, name) {
  if (!table.types.has(name)) {
    throw new ApiError(400, { code: "42703", details: null, hint: null, message: `column ${table.name}.${name} does not exist` });
  }
  return name;
}

// The one relationship an embed names: a foreign-key column of the table,
// or a table related through exactly one key (narrowed by the hint).
function resolveEmbed(catalog, table, item) {
  const byColumn = table.fks.filter((fk) => fk.cols.length === 1 && fk.cols[0] === item.target);
  if (byColumn.length === 1 && (!item.hint || item.hint === byColumn[0].name)) {
    const fk = byColumn[0];
    return { many: false, target: tableOf(catalog, fk.refTable), on: fk.cols.map((c, i) => [fk.refCols[i], c]) };
  }
  const target = catalog.tables.get(item.target);
  if (!target) {
    throw pgrstError(400, "PGRST200", `Could not find a relationship between '${table.name}' and '${item.target}' in the schema cache`);
  }
  const matches = (fk) => !item.hint || item.hint === fk.name || (fk.cols.length === 1 && fk.cols[0] === item.hint);
  const forward = table.fks.filter((fk) => fk.refTable === target.name && matches(fk));
  const reverse = target.fks.filter((fk) => fk.refTable === table.name && matches(fk));
  const found = [
    ...forward.map((fk) => ({ many: false, target, on: fk.cols.map((c, i) => [fk.refCols[i], c]) })),
    ...reverse.map((fk) => ({ many: true, target, on: fk.cols.map((c, i) => [c, fk.refCols[i]]) })),
  ];
  if (found.length === 0) {
    throw pgrstError(400, "PGRST200", `Could not find a relationship between '${table.name}' and '${item.target}' in the schema cache`);
  }
  if (found.length > 1) {
    throw pgrstError(300, "PGRST201", `Could not embed because more than one relationship was found for '${table.name}' and '${item.target}'`);
  }
  return found[0];
}

function selectList(catalog, table, items, src, depth = 0) {
  const out = [];
  for (const item of items) {
    if (item.kind === "star") {
      for (const c of table.columns) out.push(`${src}.${q(c)} as ${q(c)}`);
    } else if (item.kind === "col") {
      checkColumn(table, item.name);
      out.push(`${src}.${q(item.name)} as ${q(item.alias ?? item.name)}`);
    } else {
      const rel = resolveEmbed(catalog, table, item);
      const sub = `t${depth + 1}`;
      const inner = selectList(catalog, rel.target, item.items, sub, depth + 1).join(", ");
      // on: [column of the embedded table, column of this table]
      const cond = rel.on.map(([their, ours]) => `${sub}.${q(their)} = ${src}.${q(ours)}`).join(" and ");
      const from = `public.${q(rel.target.name)} as ${sub}`;
      const e = `_e${depth + 1}`;
      const key = q(item.alias ?? item.target);
      if (rel.many) {
        out.push(`coalesce((select json_agg(${e}) from (select ${inner} from ${from} where ${cond}) as ${e}), '[]'::json) as ${key}`);
      } else {
        out.push(`(select row_to_json(${e}) from (select ${inner} from ${from} where ${cond} limit 1) as ${e}) as ${key}`);
      }
    }
  }
  return out;
}

// "(a,b,\"c,d\")" → ["a", "b", "c,d"]
function parseList(text) {
  if (!text.startsWith("(") || !text.endsWith(")")) throw parseError("filter", "expected a parenthesised list");
  const body = text.slice(1, -1);
  if (body === "") return [];
  const items = [];
  let i = 0;
  while (i <= body.length) {
    if (body[i] === '"') {
      let j = i + 1;
      let value = "";
      while (j < body.length && body[j] !== '"') {
        if (body[j] === "\\" && j + 1 < body.length) j++;
        value += body[j++];
      }
      if (j >= body.length) throw parseError("filter", "unterminated quote");
      items.push(value);
      i = j + 1;
      if (i < body.length && body[i] !== ",") throw parseError("filter", "expected , after a quoted value");
      i++;
    } else {
      const comma = body.indexOf(",", i);
      const end = comma < 0 ? body.length : comma;
      items.push(body.slice(i, end));
      i = end + 1;
    }
  }
  return items;
}

const COMPARE = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };
const IS_VALUES = { null: "is null", not_null: "is not null", true: "is true", false: "is false", unknown: "is unknown" };

function filterSql(table, src, column, text, params) {
  checkColumn(table, column);
  const col = `${src}.${q(column)}`;
  let negate = false;
  let rest = text;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  if (dot < 0) throw parseError(`filter (${text.slice(0, 60)})`);
  const op = rest.slice(0, dot);
  const operand = rest.slice(dot + 1);
  let sql;
  if (op in COMPARE) sql = `${col} ${COMPARE[op]} ${params.add(operand)}`;
  else if (op === "like" || op === "ilike") sql = `${col}::text ${op} ${params.add(operand.replace(/\*/g, "%"))}`;
  else if (op === "is") {
    const v = IS_VALUES[operand.toLowerCase()];
    if (!v) throw parseError(`filter (${text.slice(0, 60)})`);
    sql = `${col} ${v}`;
  } else if (op === "in") {
    const values = parseList(operand);
    if (values.length > 10000) throw parseError("filter", "list too long");
    sql = values.length === 0 ? "false" : `${col} in (${values.map((v) => params.add(v)).join(", ")})`;
  } else {
    throw parseError(`filter (${text.slice(0, 60)})`, `operator "${op.slice(0, 20)}" is not supported`);
  }
  return negate ? `not (${sql})` : sql;
}

function whereSql(table, src, search, params) {
  const parts = [];
  for (const [key, value] of search) {
    if (RESERVED.has(key)) continue;
    if (key === "or" || key === "and" || key === "not.or" || key === "not.and") {
      throw parseError("logic tree", "logical filters are not supported");
    }
    if (!NAME.test(key)) {
      throw parseError(`filter (${key.slice(0, 60)})`, "filters on embedded or computed columns are not supported");
    }
    parts.push(filterSql(table, src, key, value, params));
  }
  return parts.length ? ` where ${parts.join(" and ")}` : "";
}

function orderSql(table, src, text) {
  if (text == null) return "";
  const terms = splitTop(stripBlanks(text), "order").map((term) => {
    const [name, ...mods] = term.split(".");
    if (term.includes("(")) throw parseError("order", "ordering by embedded columns is not supported");
    const column = checkColumn(table, readName(name, "order"));
    let dir = "";
    let nulls = "";
    for (const m of mods) {
      if (m === "asc" || m === "desc") dir = ` ${m}`;
      else if (m === "nullsfirst") nulls = " nulls first";
      else if (m === "nullslast") nulls = " nulls last";
      else throw parseError("order", `unexpected "${m.slice(0, 20)}"`);
    }
    return `${src}.${q(column)}${dir}${nulls}`;
  });
  return ` order by ${terms.join(", ")}`;
}

function countSql(name, text) {
  if (text == null) return "";
  if (!/^\d{1,9}$/.test(text)) throw parseError(name);
  return ` ${name} ${Number(text)}`;
}

function parsePrefer(header) {
  const prefer = { return: "minimal", count: null, missingDefault: false, resolution: null };
  for (const token of String(header ?? "").split(",").map((s) => s.trim()).filter(Boolean)) {
    const [k, v] = token.split("=");
    if (k === "return") prefer.return = v;
    else if (k === "count") prefer.count = v;
    else if (k === "missing") prefer.missingDefault = v === "default";
    else if (k === "resolution") prefer.resolution = v;
  }
  return prefer;
}

function wantsObject(accept) {
  return /application\/vnd\.pgrst\.object\+json/.test(String(accept ?? ""));
}

function parseColumnsParam(table, text) {
  return splitTop(stripBlanks(text), "columns").map((c) => {
    const name = readName(c, "columns");
    if (!table.types.has(name)) throw missingColumn(table, name);
    return name;
  });
}

const missingColumn = (table, name) =>
  pgrstError(400, "PGRST204", `Could not find the '${name}' column of '${table.name}' in the schema cache`);

const isPlainObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const invalidBody = (details = null) => pgrstError(400, "PGRST102", "Empty or invalid json", details);

// ---------------------------------------------------------------- requests

// Postgres failures in PostgREST's shape and status.
export function fromPgError(e, role) {
  const code = typeof e?.code === "string" ? e.code : "";
  const body = { code, details: e?.detail ?? null, hint: e?.hint ?? null, message: e?.message ?? "database error" };
  let status = 400;
  if (code === "23505" || code === "23503") status = 409;
  else if (code === "42501") status = role === "authenticated" ? 403 : 401;
  else if (code === "42P01" || code === "42883") status = 404;
  else if (code === "25006") status = 405;
  else if (/^(08|53|57)/.test(code)) status = 503;
  else if (/^(09|25|2D|38|39|3B|40|42P17|54|55|58|F0|HV|P0[^0]|XX)/.test(code) || code === "") status = 500;
  return new ApiError(status, body);
}

// Answers { status, body (text, bytes or null), headers, changes } where changes
// are the rows a write touched, for realtime notices.
export async function handleTable({ catalog, asUser }, { method, tableName, search, headers, body, claims }) {
  const profile = headers["accept-profile"] ?? headers["content-profile"];
  if (profile && profile !== "public") {
    throw pgrstError(406, "PGRST106", "The schema must be one of the following: public", null, null);
  }
  const table = tableOf(catalog, tableName);
  const params = new Params();
  const items = parseSelect(search.get("select") ?? "*");
  const single = wantsObject(headers.accept);
  const prefer = parsePrefer(headers.prefer);
  const role = claims?.role === "authenticated" ? "authenticated" : "anon";

  if (method === "GET" || method === "HEAD") {
    const list = selectList(catalog, table, items, "t0").join(", ");
    const sql =
      `select coalesce(json_agg(_r), '[]'::json)::text as body, count(*)::int as n from (select ${list} from public.${q(table.name)} as t0` +
      `${whereSql(table, "t0", search, params)}${orderSql(table, "t0", search.get("order"))}` +
      `${countSql("limit", search.get("limit"))}${countSql("offset", search.get("offset"))}) as _r`;
    const row = await run(asUser, claims, role, (tx) => tx.firstRowBytes(sql, params.values));
    if (!row) throw pgrstError(500, "XX000", "the database answered no row");
    const [body, n] = row;
    return answerRows(body, Number(n.toString("latin1")), single, 200, method === "HEAD");
  }

  if (prefer.resolution) throw pgrstError(400, "PGRST100", "upserts are not supported by the local backend");
  if (prefer.missingDefault) throw pgrstError(400, "PGRST100", "Prefer: missing=default is not supported by the local backend");
  const representation = prefer.return === "representation";
  let write;

  if (method === "POST") {
    const rows = Array.isArray(body) ? body : [body];
    if (body === undefined || !rows.every(isPlainObject)) throw invalidBody();
    if (rows.length === 0) return { status: 201, body: representation ? (single ? null : "[]") : null, headers: {}, changes: [] };
    let columns;
    if (search.get("columns") != null) columns = parseColumnsParam(table, search.get("columns"));
    else {
      columns = Object.keys(rows[0]);
      const same = rows.every((r) => Object.keys(r).length === columns.length && columns.every((c) => c in r));
      if (!same) throw invalidBody("All object keys must match");
    }
    for (const c of columns) if (!table.types.has(c)) throw missingColumn(table, c);
    const cols = columns.map(q).join(", ");
    const source = `json_populate_recordset(null::public.${q(table.name)}, ${params.add(JSON.stringify(rows))}::json)`;
    write = columns.length
      ? `insert into public.${q(table.name)} as t0 (${cols}) select ${cols} from ${source} returning t0.*`
      : `insert into public.${q(table.name)} as t0 select from ${source} returning t0.*`;
  } else if (method === "PATCH") {
    if (!isPlainObject(body)) throw invalidBody();
    const columns = Object.keys(body);
    for (const c of columns) if (!table.types.has(c)) throw missingColumn(table, c);
    if (columns.length === 0) return { status: representation ? 200 : 204, body: representation ? (single ? null : "[]") : null, headers: {}, changes: [] };
    const sets = columns.map((c) => `${q(c)} = _v.${q(c)}`).join(", ");
    const source = `json_populate_record(null::public.${q(table.name)}, ${params.add(JSON.stringify(body))}::json) as _v`;
    write = `update public.${q(table.name)} as t0 set ${sets} from ${source}${whereSql(table, "t0", search, params)} returning t0.*`;
  } else if (method === "DELETE") {
    write = `delete from public.${q(table.name)} as t0${whereSql(table, "t0", search, params)} returning t0.*`;
  } else {
    throw pgrstError(405, "PGRST117", `Unsupported HTTP method: ${String(method).slice(0, 10)}`);
  }

  const back = representation
    ? `, (select coalesce(json_agg(_r), '[]'::json)::text from (select ${selectList(catalog, table, items, "t0").join(", ")} from _w as t0${orderSql(table, "t0", search.get("order"))}) as _r) as body`
    : "";
  const sql = `with _w as (${write}) select (select coalesce(json_agg(_w), '[]'::json)::text from _w) as changed${back}`;
  const status = method === "POST" ? 201 : representation ? 200 : 204;
  return run(asUser, claims, role, async (tx) => {
    const row = (await tx.query(sql, params.values)).rows[0];
    const changes = JSON.parse(row.changed);
    // A single-row answer that cannot be given undoes the write, as PostgREST does.
    const answer = representation ? answerRows(row.body, changes.length, single, status, false) : { status, body: null, headers: {} };
    return { ...answer, changes };
  });
}

async function run(asUser, claims, role, fn) {
  try {
    return await asUser(claims, fn);
  } catch (e) {
    if (e instanceof ApiError) throw e;
    throw fromPgError(e, role);
  }
}

// `text` is the array the statement built, as a string or as its bytes.
function answerRows(text, n, single, status, head) {
  if (single) {
    if (n !== 1) {
      throw pgrstError(406, "PGRST116", "Cannot coerce the result to a single JSON object", `The result contains ${n} rows`);
    }
    return { status, body: head ? null : JSON.stringify(JSON.parse(String(text))[0]), headers: { "Content-Range": "0-0/*" } };
  }
  return { status, body: head ? null : text, headers: { "Content-Range": n ? `0-${n - 1}/*` : "*/*" } };
}
