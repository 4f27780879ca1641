// createRepo with real git and the stand-in gh, in folders with no git identity.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { createRepo, NOT_SIGNED_IN_MESSAGE, TOOLS_NOT_FOUND_MESSAGE, type CommandOutput, type FileWriter, type ToolRunner } from "./gh";

const fixturesBin = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/bin");

function sandbox(account: object | null) {
  const home = mkdtempSync(join(tmpdir(), "vantrel-createrepo-"));
  const state = join(home, "gh-state");
  mkdirSync(state);
  writeFileSync(join(state, "state.json"), JSON.stringify({ account }));
  const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1", GH_STANDIN_STATE: state, PATH: `${fixturesBin}:${process.env.PATH}` };
  const calls = () =>
    existsSync(join(state, "calls.jsonl"))
      ? readFileSync(join(state, "calls.jsonl"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l).argv as string[])
      : [];
  return { home, env, calls, state };
}

// The shell service's contract: a program that cannot start rejects.
function runner(env: NodeJS.ProcessEnv, missing: string[] = []): ToolRunner {
  return (tool, folder, args) =>
    new Promise<CommandOutput>((res, rej) => {
      const program = tool === "gh" ? "gh" : "git";
      if (missing.includes(program)) return rej(new Error(`${program}: not found`));
      const child = spawn(program, args, { cwd: folder, env: tool === "git" ? { ...env, GIT_TERMINAL_PROMPT: "0" } : env });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      child.on("error", rej);
      child.on("close", (code) => res({ code: code ?? -1, stdout, stderr }));
    });
}

const files: FileWriter = {
  exists: async (p) => existsSync(p),
  create: async (p, t) => writeFileSync(p, t, { flag: "wx" }),
};

const octo = { id: 42, login: "octo", name: null, email: null };

describe("createRepo with real git", () => {
  it("an empty folder gets one Initial commit with the README, by the GitHub identity", async () => {
    const s = sandbox(octo);
    const folder = join(s.home, "my-app");
    mkdirSync(folder);
    const r = await createRepo({ name: "my-app", visibility: "private", cwd: folder }, runner(s.env), files);
    expect(r).toEqual({ ok: true, url: "https://github.com/octo/my-app" });
    const git = (...a: string[]) => execFileSync("git", a, { cwd: folder, env: s.env, encoding: "utf8" });
    expect(git("log", "--format=%s|%an <%ae>").trim()).toBe("Initial commit|octo <42+octo@users.noreply.github.com>");
    expect(readFileSync(join(folder, "README.md"), "utf8")).toBe("# my-app\n");
    expect(git("config", "--local", "user.email").trim()).toBe("42+octo@users.noreply.github.com");
    expect(git("ls-remote", "origin").includes("refs/heads/main")).toBe(true);
  });

  it("a folder with history publishes it as it is: no new commit, the untracked .env stays local", async () => {
    const s = sandbox(octo);
    const folder = join(s.home, "old");
    mkdirSync(folder);
    const git = (...a: string[]) => execFileSync("git", a, { cwd: folder, env: s.env, encoding: "utf8" });
    git("init", "-q", "-b", "main");
    writeFileSync(join(folder, "app.js"), "1\n");
    git("add", "-A");
    git("-c", "user.name=Dev", "-c", "user.email=dev@example.test", "commit", "-qm", "Work so far");
    writeFileSync(join(folder, ".env"), "SECRET=1\n");
    const r = await createRepo({ name: "old", visibility: "public", cwd: folder }, runner(s.env), files);
    expect(r).toMatchObject({ ok: true });
    expect(git("log", "--format=%s").trim()).toBe("Work so far");
    expect(git("status", "--porcelain").trim()).toBe("?? .env");
    const bare = JSON.parse(readFileSync(join(s.state, "state.json"), "utf8")).repos["octo/old"].bare;
    expect(execFileSync("git", ["ls-tree", "-r", "--name-only", "main"], { cwd: bare, encoding: "utf8" }).trim()).toBe("app.js");
  });

  it("signed out: the sign-in answer, and no repo create", async () => {
    const s = sandbox(null);
    const folder = join(s.home, "x");
    mkdirSync(folder);
    expect(await createRepo({ name: "x", visibility: "private", cwd: folder }, runner(s.env), files)).toEqual({
      ok: false,
      needsAuth: true,
      error: NOT_SIGNED_IN_MESSAGE,
    });
    expect(s.calls()).toEqual([["api", "user"]]);
  });

  it.each([["gh"], ["git"]])("with no %s on PATH it says so", async (missing) => {
    const s = sandbox(octo);
    const folder = join(s.home, "y");
    mkdirSync(folder);
    expect(await createRepo({ name: "y", visibility: "private", cwd: folder }, runner(s.env, [missing]), files)).toEqual({
      ok: false,
      error: TOOLS_NOT_FOUND_MESSAGE,
    });
  });
});
