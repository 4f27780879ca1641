import { spawnSync, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { dedupePaths, gitOutput, killPty, onPtyExit, onPtyOutput, resizePty, resolveGitRoots, spawnPty, startPtyReader, writePty } from "./pty";

afterEach(() => setHostTransport(null));

describe("command wrappers", () => {
  it.each([
    ["spawn with only a size", () => spawnPty({ cols: 80, rows: 24 }), "pty_spawn", { args: { cols: 80, rows: 24, env: [] } }],
    [
      "spawn leaves undefined fields out",
      () => spawnPty({ command: "x", args: undefined, cwd: undefined, cols: 80, rows: 24 }),
      "pty_spawn",
      { args: { command: "x", cols: 80, rows: 24, env: [] } },
    ],
    [
      "spawn keeps a given env",
      () => spawnPty({ command: "x", args: ["-a"], cwd: "/w", env: [["A", "1"]], cols: 10, rows: 5 }),
      "pty_spawn",
      { args: { command: "x", args: ["-a"], cwd: "/w", env: [["A", "1"]], cols: 10, rows: 5 } },
    ],
    ["start reader", () => startPtyReader("p1"), "pty_start_reader", { ptyId: "p1" }],
    ["start reader, telling what was taken", () => startPtyReader("p1", 0), "pty_start_reader", { ptyId: "p1", consumed: 0 }],
    ["write", () => writePty("p1", "ls\r"), "pty_write", { ptyId: "p1", data: "ls\r" }],
    ["resize", () => resizePty("p1", 100, 30), "pty_resize", { ptyId: "p1", cols: 100, rows: 30 }],
    ["kill", () => killPty("p1"), "pty_kill", { ptyId: "p1" }],
  ])("%s", async (_name, call, cmd, args) => {
    const t = createFakeTransport(() => null);
    setHostTransport(t);
    await call();
    expect(t.calls).toEqual([{ cmd, args }]);
  });

  it("passes a rejection on with its text unchanged", async () => {
    setHostTransport(createFakeTransport(() => Promise.reject("spawn_command failed: No such file or directory")));
    await expect(spawnPty({ command: "nope", cols: 80, rows: 24 })).rejects.toBe("spawn_command failed: No such file or directory");
    await expect(writePty("gone", "x")).rejects.toBe("spawn_command failed: No such file or directory");
  });

  it("delivers output chunks and the exit of one session only, until stopped", async () => {
    const t = createFakeTransport(() => null);
    setHostTransport(t);
    const chunks: string[] = [];
    let exits = 0;
    const stopOutput = await onPtyOutput("a", (c) => chunks.push(c));
    const stopExit = await onPtyExit("a", () => exits++);
    t.emit("pty:a:output", "one");
    t.emit("pty:b:output", "other");
    t.emit("pty:a:exit", null);
    stopOutput();
    stopExit();
    t.emit("pty:a:output", "late");
    t.emit("pty:a:exit", null);
    expect(chunks).toEqual(["one"]);
    expect(exits).toBe(1);
  });
});

describe("dedupePaths", () => {
  it.each([
    [["C:\\a\\b", "C:/a/b", " C:/a/b "], ["C:/a/b"]],
    [[null, "", "  ", "/x"], ["/x"]],
    [["/b", "/a", "/b"], ["/b", "/a"]],
    [["/w/a\\b", "/w/a/b"], ["/w/a\\b", "/w/a/b"]],
  ])("%j", (input, out) => {
    expect(dedupePaths(input)).toEqual(out);
  });
});

// resolveGitRoots against real git, through a shell service that runs it.
describe("resolveGitRoots on real git", () => {
  let root: string;
  let main: string;
  let linked: string;
  let bare: string;
  let outside: string;
  const git = (cwd: string, ...args: string[]) => execFileSync("git", args, { cwd, stdio: "pipe" }).toString();

  beforeAll(() => {
    root = realpathSync(mkdtempSync(join(tmpdir(), "roots-")));
    main = join(root, "main");
    linked = join(root, "linked");
    bare = join(root, "bare.git");
    outside = join(root, "plain");
    mkdirSync(main);
    mkdirSync(outside);
    git(main, "init", "-q", "-b", "main");
    git(main, "-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "one");
    git(main, "worktree", "add", "-q", linked, "-b", "side");
    mkdirSync(join(linked, "sub"));
    git(root, "init", "-q", "--bare", bare);
  });
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  function serviceWith(path: string | undefined) {
    const runs: string[][] = [];
    setHostTransport(
      createFakeTransport((cmd, raw) => {
        if (cmd !== "plugin:shell|execute") return null;
        const a = raw as { program: string; args: string[]; cwd: string | null };
        runs.push(a.args);
        const r = spawnSync("git", a.args, { cwd: a.cwd ?? undefined, env: { ...process.env, PATH: path ?? process.env.PATH } });
        // The service rejects a program that cannot start.
        if (r.error) return Promise.reject(`failed to start git: ${r.error.message}`);
        return { code: r.status ?? -1, signal: null, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
      }),
    );
    return runs;
  }

  it.each([
    ["outside any repository", () => outside, () => [outside]],
    ["top of an ordinary repository", () => main, () => [main]],
    ["top of a linked worktree", () => linked, () => [linked, main]],
    ["subfolder of a linked worktree", () => join(linked, "sub"), () => [join(linked, "sub"), linked, main]],
    ["a bare repository", () => bare, () => [bare]],
  ])("%s", async (_name, folder, expected) => {
    const runs = serviceWith(undefined);
    expect(await resolveGitRoots(folder())).toEqual(expected());
    expect(runs).toEqual([
      ["rev-parse", "--show-toplevel"],
      ["rev-parse", "--path-format=absolute", "--git-common-dir"],
    ]);
  });

  it("answers the folder alone when git is missing, and gitOutput never rejects", async () => {
    serviceWith("/nonexistent");
    await expect(gitOutput(main, ["rev-parse", "--show-toplevel"])).resolves.toBeNull();
    expect(await resolveGitRoots("C:\\work\\w")).toEqual(["C:/work/w"]);
  });

  it("answers null for a failing git run", async () => {
    serviceWith(undefined);
    expect(await gitOutput(outside, ["rev-parse", "--show-toplevel"])).toBeNull();
    expect(await gitOutput(main, ["rev-parse", "--abbrev-ref", "HEAD"])).toBe("main");
  });
});
