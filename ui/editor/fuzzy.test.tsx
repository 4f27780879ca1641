import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FileIndexEntry } from "./fileIndex";
import { fuzzyMatch } from "../shell/fuzzy";
import { HighlightedText } from "../shell/HighlightedText";
import { QUICK_OPEN_LIMIT, QuickOpen, quickOpenRows } from "./QuickOpen";

describe("fuzzyMatch", () => {
  it.each([
    ["ab", "ab", 10.96, [0, 1]],
    ["app", "src/app.ts", 14.8, [4, 5, 6]],
    ["APP", "app", 14.94, [0, 1, 2]],
    ["a", "a.ts", 6.92, [0]],
    ["a", "lib/a.ts", 6.84, [4]],
    // greedy: the p of components, not the word start of Panel
    ["pan", "src/components/Panel.tsx", 5.52, [7, 16, 17]],
    // white space anywhere in the query is dropped
    [" a  b ", "ab", 10.96, [0, 1]],
    // camel case is no word start
    ["b", "aB", 1 - 0.04, [1]],
  ])("%j in %j scores %d", (query, text, score, positions) => {
    const m = fuzzyMatch(query, text);
    expect(m).not.toBeNull();
    expect(Math.abs(m!.score - score)).toBeLessThan(1e-9);
    expect(m!.positions).toEqual(positions);
  });

  it("answers null when the query cannot be matched in order", () => {
    expect(fuzzyMatch("ab", "ba")).toBeNull();
    expect(fuzzyMatch("abc", "ab")).toBeNull();
  });

  it.each(["", "   ", "\t\n"])("a blank query %j scores 0 with no positions", (q) => {
    expect(fuzzyMatch(q, "anything")).toEqual({ score: 0, positions: [] });
  });

  it("positions index the text as given where lower-casing changes its length", () => {
    const m = fuzzyMatch("x", "İx");
    expect(m?.positions).toEqual([1]);
  });

  it("survives regex characters and a very long query", () => {
    expect(fuzzyMatch("(.*", "a(b.c*")?.positions).toEqual([1, 3, 5]);
    expect(fuzzyMatch("a".repeat(10000), "aaa")).toBeNull();
  });
});

describe("HighlightedText", () => {
  const marks = (c: HTMLElement) => [...c.querySelectorAll("mark")].map((m) => m.textContent);
  it("marks runs of positions, shifted by the offset, ignoring those outside", () => {
    const { container } = render(<HighlightedText text="Save file" positions={[7, 8, 9, 12, 13, 40]} offset={7} />);
    expect(container.textContent).toBe("Save file");
    expect(marks(container)).toEqual(["Sav", "fi"]);
  });
  it("shows the plain text without positions", () => {
    const { container } = render(<HighlightedText text="plain" positions={[]} />);
    expect(marks(container)).toEqual([]);
    expect(container.textContent).toBe("plain");
  });
});

const entry = (rel: string): FileIndexEntry => ({ path: `/w/${rel}`, name: rel.split("/").pop()!, rel });

describe("QuickOpen", () => {
  const files = ["README.md", "src/app.ts", "src/components/Panel.tsx", "src/main.ts"].map(entry);

  it("lists at most 50 files, the first ones in order for a blank query", () => {
    const many = Array.from({ length: 80 }, (_, i) => entry(`f${String(i).padStart(2, "0")}.ts`));
    const rows = quickOpenRows(many, "  ");
    expect(rows).toHaveLength(QUICK_OPEN_LIMIT);
    expect(rows[0]!.file.rel).toBe("f00.ts");
    expect(rows.every((r) => r.positions.length === 0)).toBe(true);
    expect(quickOpenRows(many, "f")).toHaveLength(QUICK_OPEN_LIMIT);
  });

  it("ranks by score and marks the name at shifted positions", () => {
    const { baseElement: container } = render(<QuickOpen files={files} onOpen={() => {}} onClose={() => {}} />);
    fireEvent.change(screen.getByPlaceholderText("Go to file…"), { target: { value: "app" } });
    const rows = container.querySelectorAll("[role=option]");
    expect(rows[0]!.textContent).toContain("src/app.ts");
    const [name, rel] = rows[0]!.querySelectorAll(".vt-picker-title, .vt-picker-sub");
    expect([...name!.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["app"]);
    expect([...rel!.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["app"]);
  });

  it("moves with the arrows within bounds, opens with Enter and then closes", () => {
    const onOpen = vi.fn();
    const onClose = vi.fn();
    render(<QuickOpen files={files} onOpen={onOpen} onClose={onClose} />);
    const input = screen.getByPlaceholderText("Go to file…");
    expect(document.activeElement).toBe(input);
    for (let i = 0; i < 10; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onOpen).toHaveBeenCalledWith("/w/src/components/Panel.tsx", "Panel.tsx");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a changed query selects the first row again; a press opens keeping the focus", () => {
    const onOpen = vi.fn();
    render(<QuickOpen files={files} onOpen={onOpen} onClose={() => {}} />);
    const input = screen.getByPlaceholderText("Go to file…");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.change(input, { target: { value: "s" } });
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    const row = screen.getAllByRole("option")[1]!;
    const down = fireEvent.mouseDown(row);
    expect(down).toBe(false); // default prevented: the focus stays in the box
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it("names an empty index and an empty match, and Enter on nothing opens nothing", () => {
    const onOpen = vi.fn();
    const { rerender } = render(<QuickOpen files={[]} onOpen={onOpen} onClose={() => {}} />);
    expect(screen.getByText("No workspace indexed.")).toBeTruthy();
    const input = screen.getByPlaceholderText("Go to file…");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onOpen).not.toHaveBeenCalled();
    rerender(<QuickOpen files={files} onOpen={onOpen} onClose={() => {}} />);
    fireEvent.change(input, { target: { value: "zzz" } });
    expect(screen.getByText("No matching files.")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onOpen).not.toHaveBeenCalled();
  });

  it("closes on Escape and on the backdrop, not on the box", () => {
    const onClose = vi.fn();
    render(<QuickOpen files={files} onOpen={() => {}} onClose={onClose} />);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByPlaceholderText("Go to file…"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("quick-open"));
    expect(onClose).toHaveBeenCalledTimes(2);
    // Escape closes it wherever the keyboard is, as every dialog does.
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe("rankFuzzy with a limit", () => {
  it("keeps the same best entries, in the same order, as sorting all and cutting", async () => {
    const { rankFuzzy } = await import("../shell/fuzzy");
    const words = ["src", "app", "lib", "a", "ap", "test", "main", "pa", "x"];
    const texts: string[] = [];
    for (let i = 0; i < 600; i++) texts.push(`${words[i % 9]}/${words[(i * 7) % 9]}.${words[(i * 5) % 9]}${i % 13}`);
    for (const q of ["a", "ap", "sa", "p.t", "zz"]) {
      const full = rankFuzzy(texts, q, (t) => t).slice(0, 50);
      const top = rankFuzzy(texts, q, (t) => t, 50);
      expect(top.map((r) => r.item)).toEqual(full.map((r) => r.item));
      expect(top.map((r) => r.match)).toEqual(full.map((r) => r.match));
    }
  });
});

describe("createFuzzyFilter", () => {
  it("answers as ranking the whole list, keystroke by keystroke, also after deleting", async () => {
    const { createFuzzyFilter, rankFuzzy } = await import("../shell/fuzzy");
    const texts = ["src/app.ts", "src/apple.ts", "lib/map.ts", "README.md", "apps/x.ts", "a p p"];
    const filter = createFuzzyFilter(texts, (t) => t);
    for (const q of ["a", "ap", "app", "appl", "app", "a", "", "x", "xs", "p p"]) {
      expect(filter(q, 3)).toEqual(rankFuzzy(texts, q, (t) => t, 3));
    }
  });
});
