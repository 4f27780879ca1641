#!/usr/bin/env node
// Fails when the interface's ground floor (ui/shell) imports an area or the
// top room: areas stand on ui/shell and ui/host, and only ui/app composes them.
import fs from "node:fs";
import path from "node:path";

const ui = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "ui");
const UPPER = ["app", "terminals", "editor", "repository", "team", "telemetry", "assistant"];
const SPEC = /(?:from|import|mock)\s*\(?\s*["']([^"']+)["']/g;

function walk(dir, out = []) {
  for (const ent of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, ent.name);
    if (ent.isDirectory()) walk(p, out);
    else if (/\.(ts|tsx)$/.test(ent.name)) out.push(p);
  }
  return out;
}

const bad = [];
for (const file of walk(path.join(ui, "shell"))) {
  const text = fs.readFileSync(file, "utf8");
  for (const m of text.matchAll(SPEC)) {
    if (!m[1].startsWith(".")) continue;
    const target = path.relative(ui, path.resolve(path.dirname(file), m[1]));
    const top = target.split(path.sep)[0];
    if (UPPER.includes(top)) bad.push(`${path.relative(ui, file)} imports ${m[1]}`);
  }
}
if (bad.length > 0) {
  console.error("ui/shell must not import an area or ui/app:\n  " + bad.join("\n  "));
  process.exit(1);
}
console.log("layers: ui/shell imports no area");
