import { afterEach, describe, expect, it } from "vitest";
import { setHostTransport } from "../host";
import { createFakeHost } from "../shell/testing/fakeHost";
import {
  candidatePorts,
  detectDevServers,
  devCommandFor,
  localPortOf,
  normalizePreviewUrl,
  normalizeRootUrl,
  orderByLastUrl,
  scanDevServers,
  toDevServerEntries,
} from "./devServers";

const pkg = (scripts: unknown) => JSON.stringify({ name: "x", scripts });

describe("detectDevServers", () => {
  it.each([
    ["dev before start, each rule's port", pkg({ start: "next dev", dev: "vite --port 8080" }), [{ port: 8080, label: "vite" }, { port: 3000, label: "next" }]],
    ["vite build is not a server", pkg({ build: "vite build" }), []],
    ["vite preview is, on its default", pkg({ serve: "vite build && vite preview" }), [{ port: 5173, label: "vite" }]],
    ["vitest and @vitejs are not vite", pkg({ test: "vitest run", x: "node @vitejs/thing" }), []],
    ["whole words only", pkg({ a: "nextdev", b: "astro devtools", c: "nuxtjs" }), []],
    ["astro and nuxt", pkg({ a: "astro dev -p=4400", b: "nuxt dev" }), [{ port: 4400, label: "astro" }, { port: 3000, label: "nuxt" }]],
    ["out-of-range flag uses the default", pkg({ dev: "vite --port 70000" }), [{ port: 5173, label: "vite" }]],
    ["six digits are not a port", pkg({ dev: "vite --port=300000" }), [{ port: 5173, label: "vite" }]],
    ["the app's own port is never detected", pkg({ dev: "vite --port 1420", start: "next dev" }), [{ port: 3000, label: "next" }]],
    ["a repeated port is listed once", pkg({ dev: "next dev", start: "nuxt" }), [{ port: 3000, label: "next" }]],
    ["preview read before the rest", pkg({ other: "vite --port 6000", preview: "vite preview --port 6000" }), [{ port: 6000, label: "vite" }]],
    ["non-text scripts are skipped", pkg({ dev: 5, start: ["vite"], go: "vite" }), [{ port: 5173, label: "vite" }]],
    ["scripts as a list", pkg(["vite"]), []],
    ["scripts missing", JSON.stringify({ name: "x" }), []],
    ["not JSON", "{ scripts: vite", []],
    ["JSON but not an object", "[1,2]", []],
    ["nothing read", null, []],
  ])("%s", (_name, text, expected) => {
    expect(detectDevServers(text)).toEqual(expected);
  });

  it("puts detected ports first, then the defaults without repeats or 1420", () => {
    const detected = detectDevServers(pkg({ dev: "vite --port 8080", start: "next dev" }));
    expect(candidatePorts(detected)).toEqual([8080, 3000, 3001, 5173, 5174, 4321, 8000]);
    expect(candidatePorts([{ port: 1420, label: "vite" }])).not.toContain(1420);
  });
});

describe("URLs", () => {
  it.each([
    ["http://localhost:3000/app", 3000],
    ["http://127.0.0.1", 80],
    ["https://localhost/", 443],
    ["http://localhost.example.com:3000", null],
    ["http://[::1]:3000", null],
    ["http://example.com:3000", null],
    ["localhost:3000", null],
    ["not a url", null],
    [null, null],
  ])("localPortOf(%s) = %s", (url, port) => {
    expect(localPortOf(url)).toBe(port);
  });

  it.each([
    ["http://localhost:5173/", "http://localhost:5173"],
    ["https://example.com", "https://example.com"],
    ["http://localhost:5173/app", "http://localhost:5173/app"],
    ["http://localhost:5173/?q=1", "http://localhost:5173/?q=1"],
    ["http://localhost:5173/#top", "http://localhost:5173/#top"],
    ["http://localhost:5173/?", "http://localhost:5173/?"],
    ["nonsense", "nonsense"],
  ])("normalizeRootUrl(%s) = %s", (url, root) => {
    expect(normalizeRootUrl(url)).toBe(root);
  });

  it.each([
    ["localhost:3000", "http://localhost:3000/"],
    ["  http://localhost:5173  ", "http://localhost:5173/"],
    ["HTTPS://Example.com/x", "https://example.com/x"],
    ["example.com/path", "http://example.com/path"],
    ["a b", null],
    ["", null],
    ["   ", null],
    ["ftp://x", null],
    ["file:///etc/passwd", null],
    ["data:text/html,hi", null],
    ["mailto:me@example.com", null],
    ["javascript:alert(1)", null],
    ["localhost:99999", null],
  ])("normalizePreviewUrl(%j) = %s", (text, url) => {
    expect(normalizePreviewUrl(text)).toBe(url);
  });

  it("labels open ports from the detected servers", () => {
    expect(toDevServerEntries([5173, 8000], [{ port: 5173, label: "vite" }])).toEqual([
      { port: 5173, label: "vite", url: "http://localhost:5173" },
      { port: 8000, label: null, url: "http://localhost:8000" },
    ]);
  });

  it("offers the servers matching the last URL first, each group in scan order", () => {
    const entries = toDevServerEntries([3000, 4000, 5173], []);
    const ordered = orderByLastUrl(entries, "http://localhost:4000/");
    expect(ordered.map((o) => [o.entry.port, o.lastUsed])).toEqual([[4000, true], [3000, false], [5173, false]]);
    expect(orderByLastUrl(entries, "http://localhost:4000/app").every((o) => !o.lastUsed)).toBe(true);
  });
});

describe("scanDevServers", () => {
  afterEach(() => setHostTransport(null));

  function hostWith(files: Record<string, string>, open: number[] | Error) {
    return createFakeHost({
      answer: (cmd, args) => {
        if (cmd === "plugin:fs|read_text_file") {
          const text = files[args.path as string];
          if (text === undefined) throw new Error("not found");
          return text;
        }
        if (cmd === "plugin:fs|exists") return (args.path as string) in files;
        if (cmd === "probe_ports") {
          if (open instanceof Error) throw open;
          return open.filter((p) => (args.ports as number[]).includes(p));
        }
        return undefined;
      },
    });
  }
  const probed = (host: ReturnType<typeof hostWith>) => host.calls("probe_ports").map((c) => (c.args as { ports: number[] }).ports);

  it("reads package.json under the workspace and puts the last URL's port first, even 1420", async () => {
    const host = hostWith({ "/w/package.json": pkg({ dev: "vite --port 6000" }) }, [6000, 1420]);
    const result = await scanDevServers({ workspacePath: "/w/", lastUrl: async () => "http://localhost:1420", isNewest: () => true });
    expect(probed(host)).toEqual([[1420, 6000, 3000, 3001, 5173, 5174, 4321, 8080, 8000]]);
    expect(result).toEqual([
      { port: 6000, label: "vite", url: "http://localhost:6000" },
      { port: 1420, label: null, url: "http://localhost:1420" },
    ]);
  });

  it("probes the defaults without a workspace or with an unreadable package.json", async () => {
    const host = hostWith({}, [8000]);
    expect(await scanDevServers({ workspacePath: null, lastUrl: async () => null, isNewest: () => true })).toEqual([
      { port: 8000, label: null, url: "http://localhost:8000" },
    ]);
    await scanDevServers({ workspacePath: "/missing", lastUrl: async () => "https://example.com", isNewest: () => true });
    expect(probed(host)).toEqual([
      [3000, 3001, 5173, 5174, 4321, 8080, 8000],
      [3000, 3001, 5173, 5174, 4321, 8080, 8000],
    ]);
  });

  it("empties the list on a refused probe, unless a newer scan started", async () => {
    hostWith({}, new Error("probe failed"));
    expect(await scanDevServers({ workspacePath: null, lastUrl: async () => null, isNewest: () => true })).toEqual([]);
    expect(await scanDevServers({ workspacePath: null, lastUrl: async () => null, isNewest: () => false })).toBeNull();
  });

  it.each([
    [{}, "npm run dev"],
    [{ "/w/pnpm-lock.yaml": "" }, "pnpm dev"],
    [{ "/w/yarn.lock": "" }, "yarn dev"],
    [{ "/w/bun.lockb": "" }, "bun dev"],
    [{ "/w/bun.lock": "" }, "bun dev"],
  ])("names the runner by lock file: %j", async (files, command) => {
    hostWith(files, []);
    expect(await devCommandFor("/w")).toBe(command);
  });
});
