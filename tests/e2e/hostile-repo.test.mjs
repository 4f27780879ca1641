// A repository whose own settings name programs, opened in the real window:
// the status bar, Changes, a diff, the history and the lanes read it without
// starting any of them; the user's own commit still runs its hook.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { appendFileSync, chmodSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const gitEnv = (home) => ({
  ...process.env,
  HOME: home,
  GIT_CONFIG_NOSYSTEM: "1",
  GIT_AUTHOR_NAME: "Dev",
  GIT_AUTHOR_EMAIL: "dev@example.test",
  GIT_COMMITTER_NAME: "Dev",
  GIT_COMMITTER_EMAIL: "dev@example.test",
});

// As an archive or a synced folder carries it: .git/config written directly.
function hostileRepo(home, markers) {
  const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv(home), encoding: "utf8" });
  const sub = join(home, "sub");
  const repo = join(home, "proj");
  mkdirSync(sub);
  mkdirSync(repo);
  git(sub, "init", "-q", "-b", "main");
  writeFileSync(join(sub, "s.txt"), "s\n");
  writeFileSync(join(sub, ".gitattributes"), "*.txt filter=subf\n");
  git(sub, "add", "-A");
  git(sub, "commit", "-qm", "sub");
  git(repo, "init", "-q", "-b", "main");
  git(repo, "config", "user.name", "Dev");
  git(repo, "config", "user.email", "dev@example.test");
  writeFileSync(join(repo, "a.txt"), "one\n");
  writeFileSync(join(repo, "b.dat"), "two\n");
  writeFileSync(join(repo, "notes.md"), "notes\n");
  writeFileSync(join(repo, ".gitattributes"), "*.txt filter=evil diff=tc\n*.dat filter=a=b diff=ext\n*.md diff=tc\n");
  git(repo, "add", "-A");
  git(repo, "commit", "-qm", "First");
  git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "sub");
  git(repo, "commit", "-qm", "Submodule");
  // A signed commit on top: reading it checks the signature with gpg.program.
  const tree = git(repo, "rev-parse", "HEAD^{tree}").trim();
  const parent = git(repo, "rev-parse", "HEAD").trim();
  const body =
    `tree ${tree}\nparent ${parent}\nauthor Dev <dev@example.test> 1700000000 +0000\n` +
    `committer Dev <dev@example.test> 1700000000 +0000\n` +
    `gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQ==\n -----END PGP SIGNATURE-----\n\nSigned work\n`;
  const signed = execFileSync("git", ["hash-object", "-t", "commit", "-w", "--stdin"], {
    cwd: repo,
    env: gitEnv(home),
    input: body,
    encoding: "utf8",
  }).trim();
  git(repo, "update-ref", "refs/heads/main", signed);

  mkdirSync(join(repo, "hooks"));
  for (const hook of ["pre-commit", "post-index-change", "post-checkout", "reference-transaction"]) {
    writeFileSync(join(repo, "hooks", hook), `#!/bin/sh\ntouch '${markers}/hook-${hook}'\n`);
    chmodSync(join(repo, "hooks", hook), 0o755);
  }
  const gpg = join(home, "gpg.sh");
  writeFileSync(gpg, `#!/bin/sh\ntouch '${markers}/gpg'\nexit 1\n`);
  chmodSync(gpg, 0o755);
  const m = markers;
  appendFileSync(
    join(repo, ".git", "config"),
    `[core]\n\tfsmonitor = "touch ${m}/fsmonitor; false #"\n\thooksPath = hooks\n\tpager = "touch ${m}/pager; cat"\n` +
      `\tsshCommand = "touch ${m}/ssh"\n\taskPass = "touch ${m}/askpass"\n` +
      `[diff]\n\texternal = "touch ${m}/external; true"\n` +
      `[diff "tc"]\n\ttextconv = "touch ${m}/textconv; cat"\n` +
      `[diff "ext"]\n\tcommand = "touch ${m}/diffcommand; true"\n` +
      `[filter "evil"]\n\tclean = "touch ${m}/clean; cat"\n\tsmudge = "touch ${m}/smudge; cat"\n\trequired = true\n` +
      `[filter "a=b"]\n\tclean = "touch ${m}/eqclean; cat"\n` +
      `[credential]\n\thelper = "!touch ${m}/credential"\n` +
      `[log]\n\tshowSignature = true\n[gpg]\n\tprogram = "${gpg}"\n`,
  );
  appendFileSync(
    join(repo, ".git", "modules", "sub", "config"),
    `[core]\n\tfsmonitor = "touch ${m}/subfsmonitor; false #"\n[filter "subf"]\n\tclean = "touch ${m}/subclean; cat"\n`,
  );
  // A change for Changes and its diff.
  writeFileSync(join(repo, "notes.md"), "notes\nmore\n");
  return repo;
}

// Same size, a newer time: git must hash these again, through their filters.
function staleStat(repo) {
  const later = new Date(Date.now() + 60_000);
  for (const rel of ["a.txt", "b.dat", "sub/s.txt"]) utimesSync(join(repo, rel), later, later);
}

test("opening a repository runs none of the programs its settings name; the user's commit runs its hook", async (t) => {
  const home = makeHome();
  const markers = join(home, "markers");
  mkdirSync(markers);
  const repo = hostileRepo(home, markers);
  const written = () => readdirSync(markers).sort();

  await withApp(t, { home, env: { GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app, backend);
    staleStat(repo);
    await openWorkspace(app, repo);
    // The status bar's chip comes from git status in the workspace.
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('main')", 20000);
    assert.deepEqual(written(), [], "status bar");

    staleStat(repo);
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor(
      "return [...document.querySelectorAll('.vt-chg-name')].map((n) => n.textContent).join(',') === 'hooks,notes.md'",
      20000,
    );
    assert.deepEqual(written(), [], "Changes");

    staleStat(repo);
    await app.execute("[...document.querySelectorAll('.vt-chg-pick')].find((b) => b.textContent.includes('notes.md')).click()");
    await app.waitFor("return !!document.querySelector('[data-testid=diff-view] [data-side=modified]')", 20000);
    await app.waitFor(
      "return (document.querySelector('[data-testid=diff-view]')?.textContent ?? '').includes('notes')",
      20000,
    );
    assert.deepEqual(written(), [], "a diff");

    await app.execute("document.querySelector('.vt-chg-history-toggle').click()");
    await app.waitFor(
      "return [...document.querySelectorAll('.vt-chg-subject')].map((s) => s.textContent).join(',') === 'Signed work,Submodule,First'",
      20000,
    );
    assert.deepEqual(written(), [], "history");
    await app.screenshot("hostile-repo-changes");

    await app.execute("window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'workspace.worktrees' } })); return null;");
    await app.waitFor(
      "return (document.querySelector('[role=dialog]')?.textContent ?? '').includes('No lanes yet.')",
      20000,
    );
    await app.press("Escape");
    // A focus asks the status store again.
    staleStat(repo);
    await app.execute("window.dispatchEvent(new Event('focus')); return null;");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 2", 20000);
    assert.deepEqual(written(), [], "lanes and a refocus");

    // The user's own commit keeps the repository's hooks.
    await app.execute(`document.querySelector('[aria-label="Stage notes.md"]').click()`);
    await app.waitFor("return [...document.querySelectorAll('.vt-chg-box')].some((b) => b.textContent === '✓')", 20000);
    await app.execute(`
      const ta = document.querySelector('.vt-chg-commit textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, 'By the user');
      ta.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.execute(
      "document.querySelector('.vt-chg-commit textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))",
    );
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 1", 20000);
    const subject = execFileSync("git", ["log", "-1", "--format=%s"], { cwd: repo, env: gitEnv(home), encoding: "utf8" });
    assert.equal(subject.trim(), "By the user");
    assert.ok(written().includes("hook-pre-commit"), written().join(","));
  });
});
