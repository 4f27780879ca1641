import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { dispatchCommand } from "../shell/events";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { resetLayoutForTests, togglePreview } from "../shell/layout";
import { PaneArea } from "../app/PaneArea";
import { resetUiModeForTests, setUiMode } from "../shell/uiMode";
import { PreviewPanel } from "./PreviewPanel";

// The shell case below is about the column's visibility, not the panes beside it.
vi.mock("../editor/EditorPanel", () => ({ EditorPanel: () => null }));
vi.mock("../team/TasksPane", () => ({ TasksPane: () => null }));
vi.mock("../team/AgentsPane", () => ({ AgentsPane: () => null }));
vi.mock("../app/panes/TerminalPane", () => ({ TerminalPane: () => null }));

type Probe = (ports: number[]) => number[] | Promise<number[]>;

let host: FakeHost;
let probe: Probe;
let files: Record<string, string>;

function start(options: { stored?: Record<string, string> } = {}) {
  host = createFakeHost({
    disk: options.stored ? { [WORKSPACE_FILE]: { previewUrls: options.stored } } : {},
    answer: (cmd, args) => {
      if (cmd === "probe_ports") return probe(args.ports as number[]);
      if (cmd === "plugin:fs|read_text_file") {
        const text = files[args.path as string];
        if (text === undefined) throw new Error("No such file or directory");
        return text;
      }
      if (cmd === "plugin:fs|exists") return (args.path as string) in files;
      return undefined;
    },
  });
}

const probes = () => host.calls("probe_ports").map((c) => (c.args as { ports: number[] }).ports);
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const frame = () => document.querySelector("iframe") as HTMLIFrameElement | null;

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  vi.useFakeTimers();
  probe = (ports) => ports.filter((p) => p === 5173);
  files = { "/w/package.json": JSON.stringify({ scripts: { dev: "vite" } }) };
});
afterEach(async () => {
  await flush();
  vi.useRealTimers();
  setHostTransport(null);
});

describe("PreviewPanel scanning", () => {
  it("runs no probe while hidden, except on the rescan command", async () => {
    start();
    render(<PreviewPanel visible={false} workspacePath="/w" onClose={() => {}} />);
    await wait(30_000);
    expect(probes()).toEqual([]);
    act(() => dispatchCommand("preview.rescan"));
    await flush();
    expect(probes()).toHaveLength(1);
    expect(screen.getByRole("button", { name: ":5173 · vite — Attach" })).toBeTruthy();
    await wait(30_000);
    expect(probes()).toHaveLength(1);
  });

  it("scans on mount, then once every 5 s while shown and unattached; showing scans at once", async () => {
    start();
    const { rerender } = render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    expect(probes()).toHaveLength(1);
    await wait(4_999);
    expect(probes()).toHaveLength(1);
    await wait(1);
    expect(probes()).toHaveLength(2);
    await wait(10_000);
    expect(probes()).toHaveLength(4);

    rerender(<PreviewPanel visible={false} workspacePath="/w" onClose={() => {}} />);
    await wait(20_000);
    expect(probes()).toHaveLength(4);
    rerender(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    expect(probes()).toHaveLength(5);
  });

  it("keeps only the newest of two overlapping scans", async () => {
    start();
    const answers = [deferred<number[]>(), deferred<number[]>()];
    let n = 0;
    probe = () => answers[n++].promise;
    render(<PreviewPanel visible={false} workspacePath="/w" onClose={() => {}} />);
    act(() => dispatchCommand("preview.rescan"));
    await wait(1);
    act(() => dispatchCommand("preview.rescan"));
    await flush();
    expect(n).toBe(2);
    answers[1].resolve([8000]);
    await flush();
    expect(screen.getByRole("button", { name: ":8000 — Attach" })).toBeTruthy();
    answers[0].resolve([5173]);
    await flush();
    expect(screen.queryByRole("button", { name: /5173/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Rescan dev servers" }).textContent).toBe("Rescan");
  });

  it("drops a workspace's scan once the workspace changed", async () => {
    start();
    const first = deferred<number[]>();
    probe = () => first.promise;
    files["/v/package.json"] = "not json";
    const { rerender } = render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    probe = () => [3000];
    rerender(<PreviewPanel visible workspacePath="/v" onClose={() => {}} />);
    await flush();
    expect(screen.getByRole("button", { name: ":3000 — Attach" })).toBeTruthy();
    first.resolve([5173]);
    await flush();
    expect(screen.queryByRole("button", { name: /5173/ })).toBeNull();
  });

  it("probes the last URL's port first and offers it first, without attaching it", async () => {
    start({ stored: { "/w": "http://localhost:4000" } });
    probe = (ports) => ports.filter((p) => p === 4000 || p === 5173);
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    expect(probes()[0][0]).toBe(4000);
    const buttons = screen.getAllByRole("button", { name: /— Attach$/ }).map((b) => b.textContent);
    expect(buttons).toEqual([":4000 · last used — Attach", ":5173 · vite — Attach"]);
    expect(frame()).toBeNull();
  });

  it("says it is looking until the first scan answers, never that no server was found", async () => {
    start();
    const answer = deferred<number[]>();
    probe = () => answer.promise;
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    expect(screen.queryByText(/No dev server found/)).toBeNull();
    expect(screen.queryByText("Looking for dev servers…")).toBeNull();
    await wait(400);
    expect(screen.getByText("Looking for dev servers…")).toBeTruthy();
    expect(screen.queryByText(/No dev server found/)).toBeNull();
    await act(async () => answer.resolve([]));
    expect(screen.getByText(/No dev server found/)).toBeTruthy();
    expect(screen.queryByText("Looking for dev servers…")).toBeNull();
  });

  it("names the workspace's runner when nothing answers", async () => {
    start();
    probe = () => [];
    files["/w/pnpm-lock.yaml"] = "";
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    expect(screen.getByText("pnpm dev").tagName).toBe("CODE");
    expect(screen.getByText(/No dev server found — run/).textContent).toBe(
      "No dev server found — run pnpm dev in a terminal, or enter a URL above.",
    );
  });
});

describe("PreviewPanel attaching", () => {
  it("attaches a detected server in root form and stores it without waiting", async () => {
    start();
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    for (const name of ["Refresh preview", "Open preview in browser", "Phone", "Tablet", "Full"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.click(screen.getByRole("button", { name: ":5173 · vite — Attach" }));
    expect(frame()?.getAttribute("src")).toBe("http://localhost:5173");
    expect(frame()?.title).toBe("Live preview");
    expect((screen.getByLabelText("Preview URL") as HTMLInputElement).value).toBe("http://localhost:5173");
    await flush();
    expect(host.disk(WORKSPACE_FILE)?.previewUrls).toEqual({ "/w": "http://localhost:5173" });
    // Attached: the 5 s rescans stop.
    const before = probes().length;
    await wait(9_999);
    expect(probes().length).toBe(before);
  });

  it("reads typed URLs: bad ones mark the box until typing, good ones attach", async () => {
    start();
    render(<PreviewPanel visible={false} workspacePath={null} onClose={() => {}} />);
    const box = screen.getByLabelText("Preview URL") as HTMLInputElement;
    for (const bad of ["a b", "ftp://x", "javascript:alert(1)", "localhost:99999"]) {
      fireEvent.change(box, { target: { value: bad } });
      expect(box.getAttribute("aria-invalid")).toBe("false");
      fireEvent.keyDown(box, { key: "Enter" });
      expect(box.getAttribute("aria-invalid")).toBe("true");
      expect(frame()).toBeNull();
    }
    fireEvent.change(box, { target: { value: "localhost:3000" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(frame()?.getAttribute("src")).toBe("http://localhost:3000");
    await flush();
    // No workspace: nothing stored.
    expect(host.calls("plugin:store|set")).toEqual([]);
  });

  it("refreshes by a new frame, opens outside, and sizes by device", async () => {
    start();
    render(<PreviewPanel visible={false} workspacePath={null} onClose={() => {}} />);
    const box = screen.getByLabelText("Preview URL");
    fireEvent.change(box, { target: { value: "https://example.com/app" } });
    fireEvent.keyDown(box, { key: "Enter" });
    const old = frame();
    fireEvent.click(screen.getByRole("button", { name: "Refresh preview" }));
    expect(frame()).not.toBe(old);
    fireEvent.click(screen.getByRole("button", { name: "Open preview in browser" }));
    await flush();
    expect(host.calls("plugin:shell|open").map((c) => c.args)).toEqual([{ path: "https://example.com/app" }]);
    fireEvent.click(screen.getByRole("button", { name: "Phone" }));
    expect(screen.getByRole("button", { name: "Phone" }).title).toBe("Phone · 390px");
    expect(screen.getByRole("button", { name: "Phone" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("Phone · 390px")).toBeTruthy();
    expect(frame()?.style.width).toBe("390px");
    expect(frame()?.style.maxWidth).toBe("100%");
  });
});

describe("PreviewPanel watch", () => {
  it("marks a stopped local server and clears the mark when it answers again", async () => {
    start();
    let up = true;
    probe = (ports) => (up ? ports.filter((p) => p === 5173) : []);
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: ":5173 · vite — Attach" }));
    up = false;
    await wait(10_000);
    expect(probes().at(-1)).toEqual([5173]);
    expect(screen.getByText("Dev server stopped.")).toBeTruthy();
    expect(frame()?.style.opacity).toBe("0.3");
    up = true;
    await wait(10_000);
    expect(screen.queryByText("Dev server stopped.")).toBeNull();
    expect(frame()?.getAttribute("src")).toBe("http://localhost:5173");
  });

  it("after the overlay's Rescan, the URL just attached is probed first and offered as last used", async () => {
    start({ stored: { "/w": "http://localhost:4000" } });
    let up = false;
    probe = (ports) => (up ? ports.filter((p) => p === 4100) : []);
    render(<PreviewPanel visible workspacePath="/w" onClose={() => {}} />);
    await flush();
    const box = screen.getByLabelText("Preview URL");
    fireEvent.change(box, { target: { value: "localhost:4100" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await wait(10_000);
    up = true;
    fireEvent.click(screen.getByRole("button", { name: "Rescan" }));
    await flush();
    expect(probes().at(-1)?.[0]).toBe(4100);
    expect(screen.getByRole("button", { name: ":4100 · last used — Attach" })).toBeTruthy();
    expect(host.disk(WORKSPACE_FILE)?.previewUrls).toEqual({ "/w": "http://localhost:4100" });
  });

  it("never watches other hosts, and the overlay's Rescan detaches", async () => {
    start();
    const { rerender } = render(<PreviewPanel visible workspacePath={null} onClose={() => {}} />);
    await flush();
    const box = screen.getByLabelText("Preview URL");
    fireEvent.change(box, { target: { value: "http://example.com:5173" } });
    fireEvent.keyDown(box, { key: "Enter" });
    const before = probes().length;
    await wait(30_000);
    expect(probes().length).toBe(before);

    probe = () => [];
    fireEvent.change(box, { target: { value: "127.0.0.1:5173" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await wait(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Rescan" }));
    expect(frame()).toBeNull();
    await flush();
    expect(screen.getByText(/No dev server found/)).toBeTruthy();
    // A hidden panel does not watch.
    fireEvent.change(box, { target: { value: "localhost:5173" } });
    fireEvent.keyDown(box, { key: "Enter" });
    rerender(<PreviewPanel visible={false} workspacePath={null} onClose={() => {}} />);
    const hidden = probes().length;
    await wait(30_000);
    expect(probes().length).toBe(hidden);
  });
});

describe("the preview column in the shell", () => {
  it("counts Simple mode as not shown, though the column is open", async () => {
    start();
    resetLayoutForTests();
    resetUiModeForTests();
    act(() => togglePreview());
    render(<PaneArea activePane="terminal" visible={new Set()} workspacePath="/w" />);
    await wait(30_000);
    expect(probes()).toEqual([]);
    act(() => setUiMode("advanced"));
    await flush();
    expect(probes()).toHaveLength(1);
    await wait(5_000);
    expect(probes()).toHaveLength(2);
    act(() => setUiMode("simple"));
    await wait(30_000);
    expect(probes()).toHaveLength(2);
  });
});
