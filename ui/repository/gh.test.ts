import { describe, expect, it } from "vitest";
import {
  addReviewComment,
  checksRollup,
  closePr,
  commentOnPr,
  createPr,
  createRepo,
  currentRepo,
  DASH_NAME_MESSAGE,
  ensureGitIdentity,
  firstUrl,
  GH_NOT_FOUND_MESSAGE,
  ghAuthStatus,
  lastCommitSubject,
  listPrs,
  listPrTimeline,
  listReviewComments,
  mergePr,
  NOT_SIGNED_IN_MESSAGE,
  parseAuthStatus,
  parseCheckRuns,
  parseGhUser,
  parsePrDetail,
  parsePrList,
  prDetail,
  prDiff,
  pushBranch,
  replyToReviewComment,
  reviewDecisionLabel,
  reviewPr,
  setupGitCredentials,
  type CommandOutput,
  type FileWriter,
  type GhRunner,
  type ToolRunner,
} from "./gh";

const ok = (stdout = "", stderr = ""): CommandOutput => ({ code: 0, stdout, stderr });
const bad = (code: number, stdout = "", stderr = ""): CommandOutput => ({ code, stdout, stderr });

function fakeGh(answer: (args: string[]) => CommandOutput | "throw" = () => ok()) {
  const calls: { folder: string; args: string[] }[] = [];
  const run: GhRunner = async (folder, args) => {
    calls.push({ folder, args });
    const a = answer(args);
    if (a === "throw") throw new Error("program not found");
    return a;
  };
  return { run, calls };
}

describe("checks", () => {
  it.each([
    ["not a list", "x", "none"],
    ["empty", [], "none"],
    ["failing then pending", [{ conclusion: "FAILURE" }, { status: "IN_PROGRESS" }], "failing"],
    ["pending then failing", [{ status: "QUEUED" }, { state: "ERROR" }], "failing"],
    ["in progress, no conclusion", [{ status: "IN_PROGRESS" }], "pending"],
    ["status context pending", [{ state: "pending" }], "pending"],
    ["all success or neutral", [{ status: "COMPLETED", conclusion: "SUCCESS" }, { conclusion: "NEUTRAL" }, { state: "SUCCESS" }], "passing"],
    ["junk entries", [null, 5, "x"], "passing"],
  ])("rollup: %s", (_n, rollup, want) => expect(checksRollup(rollup)).toBe(want));

  it("reads check runs of both kinds", () => {
    expect(
      parseCheckRuns([
        { __typename: "CheckRun", name: "build", status: "COMPLETED", conclusion: "FAILURE", detailsUrl: "https://ci/1" },
        { __typename: "StatusContext", context: "ci/lint", state: "SUCCESS", targetUrl: "https://ci/2" },
        { __typename: "CheckRun", name: "", status: "IN_PROGRESS" },
        { conclusion: "SKIPPED", detailsUrl: "" },
      ]),
    ).toEqual([
      { name: "build", state: "failing", url: "https://ci/1" },
      { name: "ci/lint", state: "passing", url: "https://ci/2" },
      { name: "check", state: "pending", url: null },
      { name: "check", state: "neutral", url: null },
    ]);
    expect(parseCheckRuns({})).toEqual([]);
  });
});

describe("parsers", () => {
  it("reads a PR list with defaults for missing or mistyped fields", () => {
    const prs = parsePrList(
      JSON.stringify([
        { number: 3, title: "T", headRefName: "h", baseRefName: "main", isDraft: "yes", reviewDecision: "", statusCheckRollup: [] },
        { number: "7", isCrossRepository: true, headRepositoryOwner: { login: "fork" } },
        "junk",
      ]),
    );
    expect(prs[0]).toMatchObject({ number: 3, isDraft: false, reviewDecision: null, mergeStateStatus: "UNKNOWN", checks: "none", url: "" });
    expect(prs[1]).toMatchObject({ number: 0, title: "", isCrossRepository: true, headRepositoryOwner: "fork" });
    expect(prs[2].number).toBe(0);
  });

  it.each(["", "not json", "{}", "null", '"text"'])("a PR list of %j is empty", (text) => expect(parsePrList(text)).toEqual([]));

  it("reads a PR detail; files not a list and author a text are tolerated", () => {
    const d = parsePrDetail(JSON.stringify({ number: 5, author: "octo", files: "many", additions: 2.7, headRefOid: "abc", mergeable: "CONFLICTING" }));
    expect(d).toMatchObject({ number: 5, author: "octo", files: [], additions: 2, deletions: 0, headSha: "abc", mergeable: "CONFLICTING", checkRuns: [] });
    expect(parsePrDetail(JSON.stringify({ number: 1, author: { login: "ann" }, files: [{ path: "a", additions: 1 }, 4] }))).toMatchObject({
      author: "ann",
      files: [
        { path: "a", additions: 1, deletions: 0 },
        { path: "", additions: 0, deletions: 0 },
      ],
    });
  });

  it.each(["", "[]", "{}", '{"number":"7"}', "oops"])("a PR detail of %j is nothing", (text) => expect(parsePrDetail(text)).toBeNull());

  it.each([
    ["new form, signed in", 0, "github.com\n  ✓ Logged in to github.com account octo (keyring)\n", "", true, "octo"],
    ["old form on stderr", 0, "", "github.com\n  ✓ Logged in to github.com as octo (oauth_token)\n", true, "octo"],
    ["failing exit keeps the account", 1, "  X Logged in to github.com account octo (keyring) - token invalid", "", false, "octo"],
    ["signed out", 1, "", "You are not logged into any GitHub hosts. Run gh auth login to authenticate.", false, null],
    ["any case", 0, "LOGGED IN TO github.com ACCOUNT Mona", "", true, "Mona"],
    [
      "another host failing (unscoped run)",
      1,
      "",
      "ghe.corp.test\n  X ghe.corp.test: authentication failed\n\ngithub.com\n  ✓ Logged in to github.com as octo (oauth_token)\n",
      false,
      "octo",
    ],
    [
      "stored token, offline",
      1,
      "",
      "github.com\n  X github.com: authentication failed\n  - The github.com token in /h/.config/gh/hosts.yml is no longer valid.\n",
      false,
      null,
    ],
  ])("auth status: %s", (_n, code, stdout, stderr, loggedIn, account) => {
    expect(parseAuthStatus(code, stdout, stderr)).toEqual({ loggedIn, account });
  });

  it.each([
    ["Created https://github.com/o/r/pull/4\n", "https://github.com/o/r/pull/4"],
    ['see (https://x.test/a) or "https://y"', "https://x.test/a"],
    ["<http://h/p>", "http://h/p"],
    ["none here", ""],
  ])("first address of %j", (text, want) => expect(firstUrl(text)).toBe(want));

  it.each([
    ['{"login":"octo","id":42,"name":null,"email":null}', { name: "octo", email: "42+octo@users.noreply.github.com" }],
    ['{"login":" octo ","name":"  Octo Cat ","email":" o@x.test "}', { name: "Octo Cat", email: "o@x.test" }],
    ['{"login":"octo"}', { name: "octo", email: "octo@users.noreply.github.com" }],
    ['{"login":"  "}', null],
    ["[]", null],
    ["nope", null],
  ])("gh user %s", (text, want) => expect(parseGhUser(text)).toEqual(want));

  it.each([
    ["APPROVED", "approved"],
    ["CHANGES_REQUESTED", "changes requested"],
    ["REVIEW_REQUIRED", "review required"],
    ["SOMETHING_ELSE", "something_else"],
  ])("decision %s", (d, want) => expect(reviewDecisionLabel(d)).toBe(want));
});

describe("gh wrappers: argument lists", () => {
  const line = { path: "src/a b.ts", line: 12, side: "LEFT" as const, commitId: "abc", body: "@notes.txt\n\"q\"" };
  it.each([
    ["setupGitCredentials", (r: GhRunner) => setupGitCredentials(r), "", ["auth", "setup-git"]],
    ["currentRepo", (r: GhRunner) => currentRepo("/w", r), "/w", ["repo", "view", "--json", "nameWithOwner,defaultBranchRef"]],
    [
      "listPrs",
      (r: GhRunner) => listPrs("/w", r),
      "/w",
      [
        "pr",
        "list",
        "--state",
        "open",
        "--limit",
        "1000",
        "--json",
        "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,isCrossRepository,headRepositoryOwner",
      ],
    ],
    [
      "createPr draft",
      (r: GhRunner) => createPr("/w", { head: "-h", base: "main", title: "$(touch x)", body: "a\nb", draft: true }, r),
      "/w",
      ["pr", "create", "--head=-h", "--base=main", "--title=$(touch x)", "--body=a\nb", "--draft"],
    ],
    ["mergePr", (r: GhRunner) => mergePr("/w", 7, "rebase", true, r), "/w", ["pr", "merge", "7", "--rebase", "--delete-branch"]],
    ["mergePr squash", (r: GhRunner) => mergePr("/w", 7, "squash", false, r), "/w", ["pr", "merge", "7", "--squash"]],
    ["closePr", (r: GhRunner) => closePr("/w", 7, r), "/w", ["pr", "close", "7"]],
    [
      "prDetail",
      (r: GhRunner) => prDetail("/w", "7" as unknown as number, r),
      "/w",
      [
        "pr",
        "view",
        "7",
        "--json",
        "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,body,author,additions,deletions,files,mergeable,headRefOid,createdAt,state",
      ],
    ],
    ["prDiff", (r: GhRunner) => prDiff("/w", 7, r), "/w", ["pr", "diff", "7"]],
    ["reviewPr approve blank", (r: GhRunner) => reviewPr("/w", 7, "approve", "  \n", r), "/w", ["pr", "review", "7", "--approve"]],
    ["reviewPr untrimmed", (r: GhRunner) => reviewPr("/w", 7, "request-changes", " fix ", r), "/w", ["pr", "review", "7", "--request-changes", "--body= fix "]],
    ["commentOnPr", (r: GhRunner) => commentOnPr("/w", 7, "{owner}", r), "/w", ["pr", "comment", "7", "--body={owner}"]],
    ["listReviewComments", (r: GhRunner) => listReviewComments("/w", 7, r), "/w", ["api", "repos/{owner}/{repo}/pulls/7/comments?per_page=100"]],
    ["listPrTimeline", (r: GhRunner) => listPrTimeline("/w", 7, r), "/w", ["api", "repos/{owner}/{repo}/issues/7/timeline?per_page=100"]],
    [
      "addReviewComment",
      (r: GhRunner) => addReviewComment("/w", 7, line, r),
      "/w",
      [
        "api",
        "--method",
        "POST",
        "repos/{owner}/{repo}/pulls/7/comments",
        "-f",
        'body=@notes.txt\n"q"',
        "-f",
        "commit_id=abc",
        "-f",
        "path=src/a b.ts",
        "-F",
        "line=12",
        "-f",
        "side=LEFT",
      ],
    ],
    [
      "replyToReviewComment",
      (r: GhRunner) => replyToReviewComment("/w", 7, 99, "-h", r),
      "/w",
      ["api", "--method", "POST", "repos/{owner}/{repo}/pulls/7/comments/99/replies", "-f", "body=-h"],
    ],
    ["ghAuthStatus", (r: GhRunner) => ghAuthStatus("", r), "", ["auth", "status", "--hostname", "github.com"]],
  ] as const)("%s", async (_n, call, folder, args) => {
    const g = fakeGh(() => ok("{}"));
    await call(g.run);
    expect(g.calls).toEqual([{ folder, args }]);
  });
});

describe("gh wrappers: answers", () => {
  it.each([
    ["stderr wins", bad(1, "out", " err \n"), "err", "err"],
    ["stdout only where allowed", bad(1, " out ", ""), "gh pr list failed.", "out"],
    ["nothing: the fixed text", bad(1, "", ""), "gh pr list failed.", "gh pr create failed."],
    ["a signal", bad(-1, "", ""), "gh pr list failed.", "gh pr create failed."],
  ])("%s", async (_n, out, listError, createError) => {
    const g = fakeGh(() => out);
    expect(await listPrs("/w", g.run)).toEqual({ ok: false, error: listError });
    expect(await createPr("/w", { head: "h", base: "b", title: "t", body: "", draft: false }, g.run)).toEqual({ ok: false, error: createError });
  });

  it("a run that cannot start is 'gh not found', never an exit code", async () => {
    const g = fakeGh(() => "throw");
    for (const r of [await listPrs("/w", g.run), await prDiff("/w", 1, g.run), await mergePr("/w", 1, "merge", true, g.run), await setupGitCredentials(g.run)]) {
      expect(r).toEqual({ ok: false, error: GH_NOT_FOUND_MESSAGE });
    }
    expect(await ghAuthStatus("/w", g.run)).toEqual({ installed: false, loggedIn: false, account: null });
  });

  it("signed out still names the account and counts as installed", async () => {
    const g = fakeGh(() => bad(1, "  X Logged in to github.com account octo (keyring)\n  - The token is invalid", ""));
    expect(await ghAuthStatus("/w", g.run)).toEqual({ installed: true, loggedIn: false, account: "octo" });
  });

  it.each([
    ["a list", ok("[]"), { ok: true, prs: [] }],
    ["nothing", ok(""), { ok: true, prs: [] }],
  ])("pr list printing %s", async (_n, out, want) => {
    expect(await listPrs("/w", fakeGh(() => out).run)).toEqual(want);
  });

  it("unreadable repo view and pr view give their parse texts", async () => {
    expect(await currentRepo("/w", fakeGh(() => ok("nope")).run)).toEqual({ ok: false, error: "Could not parse `gh repo view` output." });
    expect(await currentRepo("/w", fakeGh(() => bad(1)).run)).toEqual({ ok: false, error: "Not a GitHub repository." });
    expect(await currentRepo("/w", fakeGh(() => ok('{"nameWithOwner":"o/r"}')).run)).toEqual({
      ok: true,
      repo: { nameWithOwner: "o/r", defaultBranch: "main" },
    });
    expect(await prDetail("/w", 1, fakeGh(() => ok('{"number":"1"}')).run)).toEqual({ ok: false, error: "Could not parse `gh pr view` output." });
  });

  it("createPr answers the address, or an empty one", async () => {
    expect(await createPr("/w", { head: "h", base: "b", title: "t", body: "", draft: false }, fakeGh(() => ok("\nhttps://github.com/o/r/pull/9\n")).run)).toEqual({
      ok: true,
      url: "https://github.com/o/r/pull/9",
    });
    expect(await createPr("/w", { head: "h", base: "b", title: "t", body: "", draft: false }, fakeGh(() => ok("done")).run)).toEqual({ ok: true, url: "" });
  });

  it("a merge whose clean-up failed is a success when the PR reads MERGED", async () => {
    const text = "failed to delete local branch lane: failed to run git: error: Cannot delete branch 'lane' checked out at '/w'";
    const merged = fakeGh((a) => (a[1] === "merge" ? bad(1, "", text) : ok('{"state":"MERGED"}')));
    expect(await mergePr("/w", 4, "squash", true, merged.run)).toEqual({ ok: true, notice: text });
    expect(merged.calls[1].args).toEqual(["pr", "view", "4", "--json", "state"]);
    const open = fakeGh((a) => (a[1] === "merge" ? bad(1, "", "not mergeable") : ok('{"state":"OPEN"}')));
    expect(await mergePr("/w", 4, "squash", true, open.run)).toEqual({ ok: false, error: "not mergeable" });
  });

  it("the timeline answer counts raw elements", async () => {
    const r = await listPrTimeline("/w", 1, fakeGh(() => ok(JSON.stringify(Array.from({ length: 100 }, () => ({ event: "labeled" }))))).run);
    expect(r).toEqual({ ok: true, events: [], rawCount: 100 });
  });
});

// A scripted git and gh: each answer keyed by the tool and its arguments.
function fakeTools(answer: (tool: string, args: string[]) => CommandOutput | "throw" | undefined) {
  const calls: { tool: string; folder: string; args: string[] }[] = [];
  const run: ToolRunner = async (tool, folder, args) => {
    calls.push({ tool, folder, args });
    const a = answer(tool, args);
    if (a === "throw") throw new Error("not found");
    return a ?? ok();
  };
  return { run, calls, line: () => calls.map((c) => `${c.tool} ${c.args.join(" ")}`) };
}

function memoryFiles(existing: string[] = [], failWrite = false) {
  const written: Record<string, string> = {};
  const files: FileWriter = {
    exists: async (p) => existing.includes(p) || p in written,
    create: async (p, t) => {
      if (failWrite) throw new Error("denied");
      written[p] = t;
    },
  };
  return { files, written };
}

describe("git wrappers", () => {
  it.each([
    [ok(), { ok: true }],
    [bad(128, "", " rejected \n"), { ok: false, error: "rejected" }],
    [bad(1, "everything up-to-date? no", ""), { ok: false, error: "everything up-to-date? no" }],
    [bad(1), { ok: false, error: "git push failed (credentials not cached?)." }],
    ["throw", { ok: false, error: "git not found on PATH." }],
  ] as const)("pushBranch answers %o", async (out, want) => {
    const t = fakeTools(() => out);
    expect(await pushBranch("/lane", "agent/lane-1", t.run)).toEqual(want);
    expect(t.calls[0]).toEqual({ tool: "git", folder: "/lane", args: ["push", "-u", "origin", "--", "refs/heads/agent/lane-1:refs/heads/agent/lane-1"] });
  });

  it.each([
    [ok(" Add feature \n"), "Add feature"],
    [bad(128, "x"), ""],
    ["throw", ""],
  ] as const)("lastCommitSubject of %o", async (out, want) => {
    expect(await lastCommitSubject("/w", fakeTools(() => out).run)).toBe(want);
  });
});

describe("ensureGitIdentity", () => {
  it("sets both keys in the repository's own config when one is missing", async () => {
    const t = fakeTools((tool, a) =>
      a[2] === "user.name" && a[1] === "--get" ? ok("Me\n") : a[1] === "--get" ? bad(1) : tool === "gh" ? ok('{"login":"octo","id":42}') : undefined,
    );
    expect(await ensureGitIdentity("/w", t.run)).toEqual({ ok: true });
    expect(t.line()).toEqual([
      "git config --get user.name",
      "git config --get user.email",
      "gh api user",
      "git config -- user.name octo",
      "git config -- user.email 42+octo@users.noreply.github.com",
    ]);
  });

  it.each([
    ["signed out", (tool: string) => (tool === "gh" ? bad(4) : bad(1)), { ok: false, needsAuth: true, error: NOT_SIGNED_IN_MESSAGE }],
    ["no identity", (tool: string) => (tool === "gh" ? ok("{}") : bad(1)), { ok: false, error: "Could not read your GitHub identity." }],
    [
      "config refused",
      (tool: string, a: string[]) => (tool === "gh" ? ok('{"login":"o"}') : a[1] === "--get" ? bad(1) : bad(1, "", "")),
      { ok: false, error: "git config user.name failed." },
    ],
    ["no programs", () => "throw" as const, { ok: false, error: "git or gh not found on PATH." }],
  ])("%s", async (_n, answer, want) => {
    expect(await ensureGitIdentity("/w", fakeTools(answer).run)).toEqual(want);
  });
});

describe("createRepo", () => {
  const noHistoryYet = (tool: string, a: string[], state: { commits: number }) => {
    if (tool === "git" && a[0] === "rev-parse") return state.commits > 0 ? ok("abc\n") : bad(128, "", "fatal: Needed a single revision");
    if (tool === "git" && a[0] === "commit") {
      if (state.commits === -1) return bad(1, "On branch main\nnothing to commit", "");
      state.commits++;
      return ok();
    }
    if (tool === "git" && a[0] === "config" && a[1] === "--get") return ok("x\n");
    if (tool === "gh" && a[0] === "repo") return ok("https://github.com/octo/my-app\n");
    return ok();
  };

  it("an empty folder gets a README and one Initial commit, then the push", async () => {
    const m = memoryFiles();
    const state = { commits: -1 };
    const t = fakeTools((tool, a) => {
      // Nothing to commit until the README is there.
      if (a[0] === "commit" && "/p/app/README.md" in m.written) state.commits = 0;
      return noHistoryYet(tool, a, state);
    });
    expect(await createRepo({ name: "octo/my-app", visibility: "public", cwd: "/p/app/" }, t.run, m.files)).toEqual({
      ok: true,
      url: "https://github.com/octo/my-app",
    });
    expect(m.written).toEqual({ "/p/app/README.md": "# my-app\n" });
    expect(t.line()).toEqual([
      "git rev-parse --verify HEAD",
      "git init -b main",
      "git add -A",
      "git config --get user.name",
      "git config --get user.email",
      "git commit -m Initial commit",
      "git add -A",
      "git commit -m Initial commit",
      "gh repo create --public --source=/p/app/ --remote=origin -- octo/my-app",
      "git rev-parse --verify HEAD",
      "gh auth setup-git",
      "git push -u origin HEAD",
    ]);
  });

  it("a folder with history is pushed as it is: no add, no new commit", async () => {
    const t = fakeTools((tool, a) => noHistoryYet(tool, a, { commits: 3 }));
    expect(await createRepo({ name: "app", visibility: "private", cwd: "/p/app" }, t.run, memoryFiles().files)).toMatchObject({ ok: true });
    expect(t.line()).toEqual([
      "git rev-parse --verify HEAD",
      "gh repo create --private --source=/p/app --remote=origin -- app",
      "git rev-parse --verify HEAD",
      "gh auth setup-git",
      "git push -u origin HEAD",
    ]);
  });

  it.each(["-h", " --public"])("refuses the name %j before any run", async (name) => {
    const t = fakeTools(() => ok());
    expect(await createRepo({ name, visibility: "private", cwd: "/p" }, t.run, memoryFiles().files)).toEqual({ ok: false, error: DASH_NAME_MESSAGE });
    expect(t.calls).toEqual([]);
  });

  it("signed out without an identity asks for sign-in and creates nothing on GitHub", async () => {
    const t = fakeTools((tool, a) => (a[0] === "rev-parse" ? bad(128) : a[1] === "--get" ? bad(1) : tool === "gh" ? bad(4, "", "To get started") : ok()));
    expect(await createRepo({ name: "app", visibility: "private", cwd: "/p" }, t.run, memoryFiles().files)).toEqual({
      ok: false,
      needsAuth: true,
      error: NOT_SIGNED_IN_MESSAGE,
    });
    expect(t.line().some((l) => l.startsWith("gh repo create"))).toBe(false);
  });

  it.each([
    ["init", (a: string[]) => (a[0] === "init" ? bad(1) : undefined), false, "git init failed."],
    ["commit", (a: string[]) => (a[0] === "commit" ? bad(1, "", "") : undefined), false, "git commit failed."],
    ["repo create", (a: string[]) => (a[0] === "repo" ? bad(1, "", "") : undefined), false, "gh repo create failed."],
    ["README write", (a: string[]) => (a[0] === "commit" ? bad(1, "nothing to commit", "") : undefined), true, "Could not write README.md to initialize the repository."],
    ["push", (a: string[]) => (a[0] === "push" ? bad(1, "", "") : undefined), false, "git push failed."],
    ["no programs", () => "throw" as const, false, "git or gh not found on PATH."],
  ])("a failing %s answers its text", async (_n, fail, failWrite, error) => {
    let committed = false;
    const t = fakeTools((_tool, a) => {
      const f = fail(a);
      if (f) return f;
      if (a[0] === "commit") committed = true;
      if (a[0] === "rev-parse") return committed ? ok("abc") : bad(128);
      return a[1] === "--get" ? ok("x") : ok();
    });
    expect(await createRepo({ name: "app", visibility: "private", cwd: "/p" }, t.run, memoryFiles([], failWrite).files)).toEqual({ ok: false, error });
  });
});

describe("the runners on the shell service", () => {
  it("git runs never prompt; gh runs get a folder only when one is given", async () => {
    const { createFakeTransport, setHostTransport } = await import("../host");
    const { runGh, runGitOrGh } = await import("./gh");
    const seen: unknown[] = [];
    setHostTransport(
      createFakeTransport((cmd, args) => {
        if (cmd !== "plugin:shell|execute") return null;
        seen.push(args);
        return { code: null, signal: 9, stdout: "", stderr: "" };
      }),
    );
    try {
      expect(await runGitOrGh("git", "/w", ["push"])).toEqual({ code: -1, stdout: "", stderr: "" });
      await runGitOrGh("gh", "/w", ["pr", "list"]);
      await runGh("", ["auth", "setup-git"]);
    } finally {
      setHostTransport(null);
    }
    expect(seen).toEqual([
      { program: "git", args: ["push"], cwd: "/w", env: { GIT_TERMINAL_PROMPT: "0" }, escapeBytes: true },
      { program: "github", args: ["pr", "list"], cwd: "/w", env: {} },
      { program: "github", args: ["auth", "setup-git"], cwd: null, env: {} },
    ]);
  });
  it("a run the host stopped for its output's size fails with the host's sentence, not as a missing gh", async () => {
    const { createFakeTransport, setHostTransport } = await import("../host");
    const { listPrs, runGitOrGh } = await import("./gh");
    const { getGitStatus } = await import("../editor/git");
    const tooLarge = (p: string) => `the output of ${p} was too large (more than 8 MiB), so ${p} was stopped`;
    setHostTransport(
      createFakeTransport((cmd, args) => {
        if (cmd !== "plugin:shell|execute") return null;
        const a = args as { program: string; args: string[] };
        if (a.program === "git" && a.args[0] === "rev-parse") return { code: 0, signal: null, stdout: "/w\n", stderr: "" };
        if (a.args[0] === "boom") throw new Error("something else");
        throw tooLarge(a.program === "github" ? "gh" : "git");
      }),
    );
    try {
      expect(await listPrs("/w")).toEqual({ ok: false, error: tooLarge("gh") });
      expect(await getGitStatus("/w")).toEqual({ ok: false, error: tooLarge("git") });
      // Any other failure of the call is still a failure of the call.
      await expect(runGitOrGh("git", "/w", ["boom"])).rejects.toThrow("something else");
    } finally {
      setHostTransport(null);
    }
  });
});
