import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import {
  commitLayout,
  computePaneGrid,
  computePreviewColumns,
  currentLayout,
  getPaneOrder,
  getPreviewLayout,
  getSplitFracs,
  getVisiblePanes,
  hidePane,
  hidePreview,
  loadLayout,
  paneMenuState,
  PANE_IDS,
  resetLayoutForTests,
  setColFrac,
  setPreviewFrac,
  setRowFrac,
  setVisiblePanes,
  showAllPanes,
  showPane,
  swapPanes,
  togglePane,
  togglePreview,
  type PaneId,
} from "./layout";
import { createFakeHost, type FakeHost } from "./testing/fakeHost";

const FILE = "vantrel-layout.json";
const ORDER = [...PANE_IDS];
const set = (...ids: PaneId[]) => new Set(ids);

beforeEach(() => resetLayoutForTests());
afterEach(() => setHostTransport(null));

describe("computePaneGrid", () => {
  const cases: {
    name: string;
    visible: Set<PaneId>;
    fracs?: [number, number];
    order?: PaneId[];
    columns: string;
    rows: string;
    cells: Partial<Record<PaneId, [string, string, boolean]>>; // row, column, hidden
    colGutter: [string, string] | null; // row, column
    rowGutter: [string, string] | null;
  }[] = [
    {
      name: "all four with the defaults",
      visible: set("terminal", "editor", "tasks", "agents"),
      columns: "0.5fr 6px 0.5fr",
      rows: "0.6fr 6px 0.4fr",
      cells: {
        terminal: ["1 / 2", "1 / 2", false],
        editor: ["1 / 2", "3 / 4", false],
        tasks: ["3 / 4", "1 / 2", false],
        agents: ["3 / 4", "3 / 4", false],
      },
      colGutter: ["1 / 4", "2 / 3"],
      rowGutter: ["2 / 3", "1 / 4"],
    },
    {
      name: "editor hidden: terminal spans the top, column gutter only below",
      visible: set("terminal", "tasks", "agents"),
      columns: "0.5fr 6px 0.5fr",
      rows: "0.6fr 6px 0.4fr",
      cells: {
        terminal: ["1 / 2", "1 / 4", false],
        editor: ["1 / 2", "3 / 4", true],
        tasks: ["3 / 4", "1 / 2", false],
        agents: ["3 / 4", "3 / 4", false],
      },
      colGutter: ["3 / 4", "2 / 3"],
      rowGutter: ["2 / 3", "1 / 4"],
    },
    {
      name: "both top hidden: the bottom fills the height",
      visible: set("tasks", "agents"),
      columns: "0.5fr 6px 0.5fr",
      rows: "0px 0px 1fr",
      cells: {
        terminal: ["1 / 2", "1 / 4", true],
        editor: ["1 / 2", "1 / 4", true],
        tasks: ["1 / 4", "1 / 2", false],
        agents: ["1 / 4", "3 / 4", false],
      },
      colGutter: ["3 / 4", "2 / 3"],
      rowGutter: null,
    },
    {
      name: "only the top pair: one row, gutter only at the top",
      visible: set("terminal", "editor"),
      columns: "0.5fr 6px 0.5fr",
      rows: "1fr 0px 0px",
      cells: {
        terminal: ["1 / 4", "1 / 2", false],
        editor: ["1 / 4", "3 / 4", false],
        tasks: ["3 / 4", "1 / 4", true],
        agents: ["3 / 4", "1 / 4", true],
      },
      colGutter: ["1 / 2", "2 / 3"],
      rowGutter: null,
    },
    {
      name: "only the editor: it spans the whole grid",
      visible: set("editor"),
      columns: "1fr 0px 0px",
      rows: "1fr 0px 0px",
      cells: { editor: ["1 / 4", "1 / 4", false], terminal: ["1 / 4", "1 / 2", true] },
      colGutter: null,
      rowGutter: null,
    },
    {
      name: "only the bottom-right pane",
      visible: set("agents"),
      columns: "1fr 0px 0px",
      rows: "0px 0px 1fr",
      cells: { agents: ["1 / 4", "1 / 4", false] },
      colGutter: null,
      rowGutter: null,
    },
    {
      name: "none shown",
      visible: set(),
      columns: "1fr 0px 0px",
      rows: "0px 0px 1fr",
      cells: { terminal: ["1 / 2", "1 / 4", true] },
      colGutter: null,
      rowGutter: null,
    },
    {
      name: "fractions written unrounded, slots follow the order",
      visible: set("terminal", "editor", "tasks", "agents"),
      fracs: [0.3, 0.7],
      order: ["agents", "editor", "tasks", "terminal"],
      columns: "0.3fr 6px 0.7fr",
      rows: "0.7fr 6px 0.30000000000000004fr",
      cells: { agents: ["1 / 2", "1 / 2", false], terminal: ["3 / 4", "3 / 4", false] },
      colGutter: ["1 / 4", "2 / 3"],
      rowGutter: ["2 / 3", "1 / 4"],
    },
  ];

  it.each(cases)("$name", ({ visible, fracs = [0.5, 0.6], order = ORDER, columns, rows, cells, colGutter, rowGutter }) => {
    const grid = computePaneGrid(visible, fracs[0], fracs[1], order);
    expect(grid.columns).toBe(columns);
    expect(grid.rows).toBe(rows);
    for (const [id, [row, column, hidden]] of Object.entries(cells)) {
      expect(grid.cells[id as PaneId], id).toEqual({ row, column, hidden });
    }
    expect(grid.colGutter).toEqual(colGutter && { row: colGutter[0], column: colGutter[1] });
    expect(grid.rowGutter).toEqual(rowGutter && { row: rowGutter[0], column: rowGutter[1] });
  });
});

describe("computePreviewColumns", () => {
  it.each([
    [false, 0.33, "1fr 0px 0px", false],
    [true, 0.33, "0.67fr 6px 0.33fr", true],
    [true, 0.1, "0.8fr 6px 0.2fr", true],
    [true, 0.9, "0.4fr 6px 0.6fr", true],
    [true, 0.456, "0.54fr 6px 0.46fr", true],
    [true, 0.29, "0.71fr 6px 0.29fr", true],
  ])("shown %s at %d", (shown, frac, columns, gutter) => {
    expect(computePreviewColumns(shown, frac)).toEqual({ columns, gutter });
  });
});

describe("paneMenuState", () => {
  it("disables Hide for a hidden pane and Show for a shown one", () => {
    expect(paneMenuState("editor", set("terminal"))).toEqual({ hideDisabled: true, showDisabled: false });
    expect(paneMenuState("terminal", set("terminal"))).toEqual({ hideDisabled: false, showDisabled: true });
  });
});

describe("reading the stored layout", () => {
  const defaults = currentLayoutDefaults();
  function currentLayoutDefaults() {
    resetLayoutForTests();
    return currentLayout();
  }

  it.each([
    ["the older list-only form", ["editor"], { visible: ["editor"] }],
    ["unknown ids and repeats dropped, registry order", { visible: ["agents", "bogus", "terminal", "agents"] }, { visible: ["terminal", "agents"] }],
    ["an empty list hides all", { visible: [] }, { visible: [] }],
    ["visible that is not a list shows all", { visible: "editor", colFrac: 0.3 }, { colFrac: 0.3 }],
    ["fractions clamped, not rounded", { colFrac: 0.95, rowFrac: 0.123456 }, { colFrac: 0.85, rowFrac: 0.15 }],
    ["preview fraction clamped", { previewFrac: 0.1, previewVisible: true }, { previewFrac: 0.2, previewVisible: true }],
    ["an order with a repeat", { order: ["terminal", "terminal", "tasks", "agents"] }, {}],
    ["an order of three", { order: ["agents", "tasks", "editor"] }, {}],
    ["a valid order", { order: ["agents", "tasks", "editor", "terminal"] }, { order: ["agents", "tasks", "editor", "terminal"] }],
    ["mistyped fields ignored", { colFrac: "0.3", rowFrac: null, previewVisible: "yes", previewFrac: Number.NaN }, {}],
    ["a record that is not an object", 42, {}],
  ])("%s", async (_name, stored, changed) => {
    createFakeHost({ disk: { [FILE]: { visible: stored } } });
    await loadLayout();
    expect(currentLayout()).toEqual({ ...defaults, ...changed });
  });

  it("leaves absent fields as they are in memory", async () => {
    createFakeHost({ disk: { [FILE]: { visible: { colFrac: 0.4 } } } });
    setRowFrac(0.3);
    swapPanes("terminal", "agents");
    togglePreview();
    await loadLayout();
    expect(currentLayout()).toEqual({
      ...defaults,
      colFrac: 0.4,
      rowFrac: 0.3,
      order: ["agents", "editor", "tasks", "terminal"],
      previewVisible: true,
    });
  });

  it("an unreadable file changes nothing", async () => {
    const host = createFakeHost({ disk: { [FILE]: { visible: ["editor"] } } });
    host.fail("get");
    hidePane("tasks");
    await loadLayout();
    expect(currentLayout().visible).toEqual(["terminal", "editor", "agents"]);
  });
});

describe("layout store", () => {
  let host: FakeHost;
  const saves = () => host.calls("plugin:store|save").length;
  const stored = () => host.disk(FILE)?.visible;

  beforeEach(() => {
    host = createFakeHost();
  });

  it("writes the whole record under `visible`", async () => {
    hidePane("editor");
    await commitLayout();
    expect(stored()).toEqual({
      visible: ["terminal", "tasks", "agents"],
      colFrac: 0.5,
      rowFrac: 0.6,
      order: ["terminal", "editor", "tasks", "agents"],
      previewVisible: false,
      previewFrac: 0.33,
    });
  });

  it("writes nothing for changes that change nothing", async () => {
    showPane("terminal");
    swapPanes("tasks", "tasks");
    hidePreview();
    hidePane("editor");
    hidePane("editor");
    await commitLayout();
    expect(saves()).toBe(2); // the one real change and the commit
  });

  it("publishes drags without writing, clamps them, and writes once on commit", async () => {
    for (const f of [0.4, 0.1, -3]) setColFrac(f);
    setRowFrac(0.99);
    setPreviewFrac(0.05);
    setColFrac(Number.NaN);
    expect(getSplitFracs()).toEqual({ colFrac: 0.15, rowFrac: 0.85 });
    expect(getPreviewLayout().frac).toBe(0.2);
    expect(saves()).toBe(0);
    await commitLayout();
    expect(saves()).toBe(1);
    expect(stored()).toMatchObject({ colFrac: 0.15, rowFrac: 0.85, previewFrac: 0.2 });
  });

  it("swaps two panes' slots and writes the order", async () => {
    swapPanes("agents", "terminal");
    await commitLayout();
    expect(getPaneOrder()).toEqual(["agents", "editor", "tasks", "terminal"]);
    expect(stored()).toMatchObject({ order: ["agents", "editor", "tasks", "terminal"] });
  });

  it("Show all panes resets the splitters but keeps the order and the preview", async () => {
    setVisiblePanes([]);
    setColFrac(0.2);
    setRowFrac(0.8);
    swapPanes("editor", "tasks");
    togglePreview();
    showAllPanes();
    await commitLayout();
    expect(currentLayout()).toEqual({
      visible: ["terminal", "editor", "tasks", "agents"],
      colFrac: 0.5,
      rowFrac: 0.6,
      order: ["terminal", "tasks", "editor", "agents"],
      previewVisible: true,
      previewFrac: 0.33,
    });
  });

  it("replaces only the snapshots that changed", () => {
    const before = [getVisiblePanes(), getSplitFracs(), getPaneOrder(), getPreviewLayout()];
    togglePane("tasks");
    const after = [getVisiblePanes(), getSplitFracs(), getPaneOrder(), getPreviewLayout()];
    expect(after[0]).not.toBe(before[0]);
    expect(after.slice(1)).toEqual(before.slice(1));
    after.slice(1).forEach((snap, i) => expect(snap).toBe(before[i + 1]));
  });

  it("logs a failed write and keeps the layout in memory; the next change writes it all", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("save");
    hidePane("agents");
    await commitLayout();
    expect(error).toHaveBeenCalledWith("[pane-layout] persist failed:", expect.any(Error));
    expect(getVisiblePanes().has("agents")).toBe(false);
    host.heal("save");
    hidePane("tasks");
    await commitLayout();
    expect(stored()).toMatchObject({ visible: ["terminal", "editor"] });
    error.mockRestore();
  });
});
