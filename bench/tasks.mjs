// The Tasks pane in the real window against the local backend:
//  - 2,000 missions and a 5,000-message transcript: first render of the pane
//    and one reload, beside a plain list of the same texts drawn in the page;
//  - another client's insert to its row on screen, as a distribution, beside
//    the pane's 300 ms / 250 ms reload delays.
// Prints figures; asserts nothing.
//   unshare -rn bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1600x1000x24" node bench/tasks.mjs'
// Figures, goals, modes and loads: bench/README.md.
import { createClient } from "@supabase/supabase-js";
import ws from "ws";
import { launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { signInAdvanced } from "../tests/e2e/signin.mjs";
import { forEachMode } from "./modes.mjs";

const MISSIONS = Number(process.env.BENCH_MISSIONS ?? 2000);
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 5000);
const INSERTS = Number(process.env.BENCH_INSERTS ?? 15);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p90: at(0.9), max: s[s.length - 1] };
};

const backend = await startLocalBackend();
const client = createClient(backend.url, backend.publishableKey, {
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: ws },
});
const email = backend.seedUser.email;
await client.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
await client.auth.verifyOtp({ email, token: await backend.codeFor(email), type: "email" });
const { data: me } = await client.auth.getUser();
const { data: teamRow } = await client.from("team_members").select("team_id").limit(1).single();
const team = teamRow.team_id;

// The newest mission is listed first: give the big transcript to it.
const rows = Array.from({ length: MISSIONS }, (_, i) => ({
  team_id: team,
  created_by: me.user.id,
  title: `Mission ${i}: ${"a fairly ordinary title ".repeat(2)}`,
  status: "backlog",
  priority: 100,
}));
for (let i = 0; i < rows.length; i += 500) await client.from("missions").insert(rows.slice(i, i + 500));
const { data: top } = await client.from("missions").select("id").order("priority", { ascending: false }).order("created_at", { ascending: false }).limit(1).single();
const msgs = Array.from({ length: MESSAGES }, (_, i) => ({ mission_id: top.id, role: i % 3 === 0 ? "user" : "agent", text: `message ${i} ${"with some words ".repeat(4)}` }));
for (let i = 0; i < msgs.length; i += 1000) await client.from("mission_messages").insert(msgs.slice(i, i + 1000));

await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch, home: makeHome("vantrel-bench-tasks-") });
  try {
    const t0 = Date.now();
    await signInAdvanced(app, backend);
    // First render: the shell shown to the list and transcript drawn.
    const firstMs = await app.executeAsync(
      `const [missions, messages, done] = arguments;
       const t0 = performance.now();
       const tick = () => {
         const m = document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission').length;
         const t = document.querySelectorAll('[data-testid=tasks-pane] .vt-team-msg').length;
         if (m >= missions && t >= messages) done(performance.now() - t0);
         else requestAnimationFrame(tick);
       };
       tick();`,
      MISSIONS,
      MESSAGES,
    );
    const toShell = Date.now() - t0;

    // A plain list of the same texts drawn in the page.
    const plainMs = await app.executeAsync(
      `const [missions, messages, done] = arguments;
       const titles = [...document.querySelectorAll('.vt-team-mission-title')].map((e) => e.textContent);
       const texts = [...document.querySelectorAll('.vt-team-msg')].map((e) => e.textContent);
       const host = document.createElement('div');
       host.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;opacity:0.01';
       document.body.appendChild(host);
       const t0 = performance.now();
       const ul = document.createElement('ul');
       for (const t of titles.concat(texts)) { const li = document.createElement('li'); li.textContent = t; ul.appendChild(li); }
       host.appendChild(ul);
       requestAnimationFrame(() => setTimeout(() => { const ms = performance.now() - t0; host.remove(); done(ms); }, 0));`,
      MISSIONS,
      MESSAGES,
    );

    // One reload: a change on the list, then the reload's answer drawn.
    await app.execute(`window.__drawn = []; new MutationObserver(() => window.__drawn.push(Date.now())).observe(document.querySelector('[data-testid=tasks-pane]'), { childList: true, subtree: true, characterData: true }); return null;`);
    const beforeReload = Date.now();
    await client.from("missions").update({ status: "in_progress" }).eq("id", top.id);
    await app.waitFor(`return document.querySelector('.vt-team-mission[data-active=true] .vt-team-pill')?.textContent === 'In progress'`, 30000);
    const reloadMs = Date.now() - beforeReload;

    // Insert to screen, one message at a time.
    const latencies = [];
    for (let i = 0; i < INSERTS; i++) {
      const text = `live ${i} ${Date.now()}`;
      const sent = Date.now();
      await client.from("mission_messages").insert({ mission_id: top.id, role: "system", text });
      await app.waitFor(`return [...document.querySelectorAll('.vt-team-msg-system')].some((e) => e.textContent === ${JSON.stringify(text)})`, 30000);
      latencies.push(Date.now() - sent);
      await sleep(100);
    }
    const l = stats(latencies);
    console.log(`missions ${MISSIONS}, transcript ${MESSAGES} messages`);
    console.log(`sign-in to the pane drawn: ${toShell} ms; list and transcript drawn after the shell: ${firstMs.toFixed(0)} ms; a plain list of the same texts: ${plainMs.toFixed(0)} ms; ratio ${(firstMs / plainMs).toFixed(1)}`);
    console.log(`one reload (another client's change to the row redrawn): ${reloadMs} ms (the reload waits 300 ms by design)`);
    console.log(`insert to row on screen: median ${l.median} ms, p90 ${l.p90} ms, max ${l.max} ms (the transcript waits 250 ms by design)`);
  } finally {
    await app.close();
  }
});
await backend.stop();
