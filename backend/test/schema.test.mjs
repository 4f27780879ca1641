// The schema file as a hosted project would run it: on top of the auth
// schema, and again over itself when re-applied.
import { test } from "node:test";
import assert from "node:assert/strict";
import { PGlite } from "@electric-sql/pglite";
import { schemaSql } from "../local/db.mjs";

test("schema.sql applies over the auth stub, re-applies cleanly, and publishes the two live tables", async () => {
  const db = new PGlite();
  try {
    const { stub, schema } = schemaSql();
    await db.exec(stub);
    await db.exec(schema);
    await db.exec(schema);
    const { rows } = await db.query(
      `select tablename from pg_publication_tables where pubname = 'supabase_realtime' order by tablename`,
    );
    assert.deepEqual(rows.map((r) => r.tablename), ["mission_messages", "missions"]);
    const rls = await db.query(
      `select relname from pg_class c join pg_namespace n on n.oid = c.relnamespace
       where n.nspname = 'public' and c.relkind = 'r' and not c.relrowsecurity`,
    );
    assert.deepEqual(rls.rows, [], "every public table has row-level security on");
    const fk = await db.query(
      `select 1 from pg_constraint where conname = 'missions_canvas_id_fkey' and contype = 'f'`,
    );
    assert.equal(fk.rows.length, 1);
  } finally {
    await db.close();
  }
});
