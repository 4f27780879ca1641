// Seed data: a user with a team, a canvas, missions with messages, agents and
// skills, so a new local user has something to look at.
//
//   node backend/local/seed.mjs [--data DIR] [--email ADDRESS]
//
// works on a stopped server's data folder; a running server seeds with --seed.
import { pathToFileURL } from "node:url";

export const DEFAULT_SEED_EMAIL = "dev@vantrel.local";

const MISSIONS = [
  {
    title: "Add CSV export to the traces dashboard",
    description: "Users want to download a trace's spans as CSV.\n\nAcceptance: one button, one file, columns match the table.",
    status: "in_progress",
    priority: 2,
    messages: [
      ["user", "Can we get CSV export on the traces page? Finance keeps asking."],
      ["agent", "Plan: add an export button to the trace header, stream spans through a CSV writer, test with 10k spans."],
      ["system", "Run failed: test suite timed out after 600 s."],
    ],
  },
  {
    title: "Fix flaky login test on CI",
    description: "The sign-in end-to-end test fails about one run in ten.",
    status: "backlog",
    priority: 1,
    messages: [["user", "It only fails on the slow runners, never locally."]],
  },
  { title: "Write the onboarding checklist", description: null, status: "done", priority: 0, messages: [] },
];

const AGENTS = [
  ["Planner", "planner", "You are the planner. Break the work into small, testable steps before anyone writes code."],
  ["Refactor Reviewer", "reviewer", "You are a meticulous reviewer who looks for behaviour changes hidden in refactors."],
  ["Red Team", "red_team", ""],
];

const SKILLS = [
  ["Conventional commits", "Write commit messages in the conventional style.", "Use type(scope): summary. Keep the summary under 72 characters."],
  ["Test first", null, "Before changing code, write a failing test that shows the fault, then make it pass."],
];

// Idempotent: a user who already belongs to a team is left as they are.
export async function seed(db, { email = DEFAULT_SEED_EMAIL, fullName = "Dev User", teamName = "Vantrel Demo" } = {}) {
  await db.query(`insert into auth.users (email) values ($1) on conflict do nothing`, [email]);
  const { rows: users } = await db.query(`select id from auth.users where lower(email) = lower($1)`, [email]);
  const userId = users[0].id;
  await db.query(`insert into public.profiles (id, full_name) values ($1, $2) on conflict (id) do nothing`, [userId, fullName]);
  const { rows: member } = await db.query(`select team_id from public.team_members where user_id = $1 limit 1`, [userId]);
  if (member[0]) return { userId, teamId: member[0].team_id, email, created: false };

  return db.transaction(async (tx) => {
    const one = async (sql, params) => (await tx.query(sql, params)).rows[0];
    const team = await one(`insert into public.teams (name) values ($1) returning id`, [teamName]);
    await tx.query(`insert into public.team_members (team_id, user_id, role) values ($1, $2, 'owner')`, [team.id, userId]);
    const canvas = await one(`insert into public.canvases (team_id, created_by, name) values ($1, $2, 'Launch board') returning id`, [team.id, userId]);
    const agentIds = [];
    for (const [name, role, prompt] of AGENTS) {
      const a = await one(
        `insert into public.team_agents (team_id, created_by, name, role, system_prompt) values ($1, $2, $3, $4, $5) returning id`,
        [team.id, userId, name, role, prompt],
      );
      agentIds.push(a.id);
    }
    let minute = 0;
    for (const [i, m] of MISSIONS.entries()) {
      const mission = await one(
        `insert into public.missions (team_id, created_by, title, description, status, priority, canvas_id, created_at)
         values ($1, $2, $3, $4, $5, $6, $7, now() - make_interval(mins => $8)) returning id`,
        [team.id, userId, m.title, m.description, m.status, m.priority, i === 0 ? canvas.id : null, 60 - i],
      );
      for (const [role, text] of m.messages) {
        minute++;
        await tx.query(
          `insert into public.mission_messages (mission_id, role, text, author_id, agent_id, created_at)
           values ($1, $2, $3, $4, $5, now() - make_interval(mins => $6))`,
          [mission.id, role, text, role === "user" ? userId : null, role === "agent" ? agentIds[0] : null, 30 - minute],
        );
      }
    }
    for (const [name, description, instructions] of SKILLS) {
      await tx.query(
        `insert into public.skills (team_id, created_by, name, description, instructions) values ($1, $2, $3, $4, $5)`,
        [team.id, userId, name, description, instructions],
      );
    }
    return { userId, teamId: team.id, email, created: true };
  });
}

async function main(argv) {
  const { openDatabase } = await import("./db.mjs");
  const { defaultDataDir } = await import("./server.mjs");
  let dataDir = defaultDataDir();
  let email = DEFAULT_SEED_EMAIL;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--data") dataDir = argv[++i];
    else if (argv[i] === "--email") email = argv[++i];
    else {
      console.error(`unknown argument: ${argv[i]}`);
      process.exit(2);
    }
  }
  const { db, close } = await openDatabase({ dataDir });
  const result = await seed(db, { email });
  console.log(result.created ? `seeded ${email} in ${dataDir}` : `${email} already has a team in ${dataDir}`);
  await close();
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(`seed failed: ${e?.message ?? e}`);
    process.exit(1);
  });
}
