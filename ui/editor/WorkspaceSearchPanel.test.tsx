import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileIndexEntry } from "./fileIndex";
import type { ReplaceMatchReport, ReplaceReport } from "./search";
import { WorkspaceSearchPanel, type WorkspaceSearchPanelProps } from "./WorkspaceSearchPanel";

const contents: Record<string, string> = {
  "/w/a.ts": "const foo = 1;\nfoo();\n",
  "/w/b.ts": "no match here\n",
  "/w/c.ts": "foo\n",
};
const files: FileIndexEntry[] = Object.keys(contents).map((p) => ({ path: p, name: p.slice(3), rel: p.slice(3) }));
const read = vi.fn(async (p: string) => contents[p]!);

function Panel(props: Partial<WorkspaceSearchPanelProps>) {
  const [open, setOpen] = useState(true);
  return (
    <WorkspaceSearchPanel
      files={files}
      onOpenAtLine={() => {}}
      replaceOpen={open}
      setReplaceOpen={setOpen}
      read={read}
      {...props}
    />
  );
}

const status = () => screen.getByRole("status").textContent;
const query = () => screen.getByPlaceholderText("Search workspace…");

async function search(text: string) {
  fireEvent.change(query(), { target: { value: text } });
  fireEvent.keyDown(query(), { key: "Enter" });
  await waitFor(() => expect(status()).not.toBe("Searching…"));
}

afterEach(() => {
  vi.useRealTimers();
  read.mockClear();
});

describe("WorkspaceSearchPanel", () => {
  it("starts with its hint, reports results and an invalid pattern", async () => {
    render(<Panel />);
    expect(status()).toBe("Type to search.");
    fireEvent.click(screen.getByTitle("Use regular expression"));
    expect(status()).toBe("Type to search (regex).");
    fireEvent.click(screen.getByTitle("Use regular expression"));
    await search("foo");
    expect(status()).toBe("3 results in 2 files");
    await search("zzz");
    expect(status()).toBe("No results.");
    fireEvent.click(screen.getByTitle("Use regular expression"));
    await search("(");
    expect(status()).toBe("Invalid regular expression.");
  });

  it("a single character clears at once; Enter then searches it", async () => {
    render(<Panel />);
    await search("foo");
    fireEvent.change(query(), { target: { value: "f" } });
    expect(status()).toBe("Type to search.");
    expect(document.querySelectorAll(".vt-search-group")).toHaveLength(0);
    fireEvent.keyDown(query(), { key: "Enter" });
    await waitFor(() => expect(status()).toBe("3 results in 2 files"));
  });

  it("waits 250 ms after the last keystroke", async () => {
    vi.useFakeTimers();
    render(<Panel />);
    fireEvent.change(query(), { target: { value: "fo" } });
    await act(async () => vi.advanceTimersByTime(200));
    fireEvent.change(query(), { target: { value: "foo" } });
    await act(async () => vi.advanceTimersByTime(200));
    expect(read).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(60));
    expect(read).toHaveBeenCalledTimes(3);
  });

  it("a blank Enter does nothing", async () => {
    render(<Panel />);
    fireEvent.change(query(), { target: { value: "   " } });
    fireEvent.keyDown(query(), { key: "Enter" });
    expect(read).not.toHaveBeenCalled();
  });

  it("opens a match at its line and column", async () => {
    const onOpenAtLine = vi.fn();
    render(<Panel onOpenAtLine={onOpenAtLine} />);
    await search("foo");
    fireEvent.click(screen.getByTitle("a.ts:2"));
    expect(onOpenAtLine).toHaveBeenCalledWith("/w/a.ts", "a.ts", 2, 1);
  });

  it.each<[ReplaceReport, string]>([
    [{ filesChanged: 2, replacements: 5, skipped: 1 }, "Replaced 5 in 2 files · 1 skipped (unsaved)"],
    [{ filesChanged: 1, replacements: 1, skipped: 0 }, "Replaced 1 in 1 file"],
    [{ filesChanged: 0, replacements: 0, skipped: 2 }, "Nothing replaced — 2 file(s) skipped (save or close first)"],
    [{ filesChanged: 0, replacements: 0, skipped: 0 }, "Nothing replaced"],
    [{ filesChanged: 0, replacements: 0, skipped: 0, invalidRegex: true }, "Invalid regular expression."],
  ])("Replace All after confirming reports %j", async (report, message) => {
    const onReplace = vi.fn(async () => report);
    render(<Panel onReplace={onReplace} />);
    await search("foo");
    fireEvent.change(screen.getByPlaceholderText("Replace…"), { target: { value: "bar" } });
    fireEvent.click(screen.getByText("Replace All"));
    expect(status()).toBe("Replace all in 2 files? Writes to disk — closed files can’t be undone.");
    expect(onReplace).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("Confirm replace"));
    await waitFor(() => expect(status()).toBe(message));
    expect(onReplace).toHaveBeenCalledWith({
      paths: ["/w/a.ts", "/w/c.ts"],
      query: "foo",
      replacement: "bar",
      mode: { caseSensitive: false, wholeWord: false, regex: false },
    });
    // a report other than an invalid pattern searches again
    const readsBefore = read.mock.calls.length;
    await waitFor(() => expect(read.mock.calls.length).toBe(report.invalidRegex ? readsBefore : 6));
  });

  it("Escape and ✕ withdraw the confirmation; Enter in the replacement asks for it", async () => {
    const onReplace = vi.fn();
    render(<Panel onReplace={onReplace} />);
    await search("foo");
    const box = screen.getByPlaceholderText("Replace…");
    fireEvent.keyDown(box, { key: "Enter" });
    expect(screen.getByTitle("Confirm replace").textContent).toBe("Replace 2");
    fireEvent.keyDown(box, { key: "Escape" });
    expect(screen.queryByTitle("Confirm replace")).toBeNull();
    fireEvent.click(screen.getByText("Replace All"));
    fireEvent.click(screen.getByTitle("Cancel"));
    expect(status()).toBe("3 results in 2 files");
    expect(onReplace).not.toHaveBeenCalled();
  });

  it.each<[ReplaceReport, string]>([
    [{ filesChanged: 1, replacements: 2, skipped: 0 }, "Replaced 2 in 1 file"],
    [{ filesChanged: 0, replacements: 0, skipped: 1 }, "Skipped — unsaved changes (save or close first)"],
    [{ filesChanged: 0, replacements: 0, skipped: 0 }, "Nothing replaced"],
  ])("a file's Replace reports %j", async (report, message) => {
    const onReplace = vi.fn(async () => report);
    render(<Panel onReplace={onReplace} />);
    await search("foo");
    fireEvent.click(screen.getAllByTitle("Replace all in this file")[0]!);
    await waitFor(() => expect(status()).toBe(message));
    expect(onReplace).toHaveBeenCalledWith(expect.objectContaining({ paths: ["/w/a.ts"] }));
  });

  it.each<[ReplaceMatchReport, string]>([
    [{ changed: true, skipped: false, invalidRegex: false }, "Replaced 1 match"],
    [{ changed: false, skipped: true, invalidRegex: false }, "Skipped — unsaved changes (save or close first)"],
    [{ changed: false, skipped: false, invalidRegex: false }, "Match not found (file changed?)"],
    [{ changed: false, skipped: false, invalidRegex: true }, "Invalid regular expression."],
  ])("a match's ⇄ reports %j", async (report, message) => {
    const onReplaceMatch = vi.fn(async () => report);
    render(<Panel onReplace={vi.fn()} onReplaceMatch={onReplaceMatch} />);
    await search("foo");
    fireEvent.click(screen.getAllByTitle("Replace this match")[1]!);
    await waitFor(() => expect(status()).toBe(message));
    expect(onReplaceMatch).toHaveBeenCalledWith(expect.objectContaining({ path: "/w/a.ts", line: 2, column: 1 }));
  });

  it("shows no replace controls without onReplace, and the toggle follows replaceOpen", async () => {
    const { unmount } = render(<Panel />);
    expect(screen.queryByTitle("Toggle replace")).toBeNull();
    expect(screen.queryByTitle("Hide replace")).toBeNull();
    unmount();
    render(<Panel onReplace={vi.fn()} />);
    fireEvent.click(screen.getByTitle("Use regular expression"));
    expect(screen.getByPlaceholderText("Replace… ($1, $&)")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Hide replace"));
    expect(screen.getByTitle("Toggle replace").textContent).toBe("▸");
    expect(screen.queryByPlaceholderText("Replace…")).toBeNull();
  });

  it("a switch toggled runs at once with its new value", async () => {
    render(<Panel />);
    await search("FOO");
    expect(status()).toBe("3 results in 2 files");
    fireEvent.click(screen.getByTitle("Match case"));
    expect(screen.getByTitle("Match case").getAttribute("aria-pressed")).toBe("true");
    await waitFor(() => expect(status()).toBe("No results."));
  });

  it("collapses and expands a file group", async () => {
    render(<Panel />);
    await search("foo");
    const head = screen.getByTitle("/w/a.ts");
    fireEvent.click(head);
    expect(screen.queryByTitle("a.ts:2")).toBeNull();
    fireEvent.click(head);
    expect(screen.getByTitle("a.ts:2")).toBeTruthy();
  });
});
