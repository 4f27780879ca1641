import { act, createEvent, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { getPaneOrder, getPreviewLayout, getSplitFracs, resetLayoutForTests, togglePreview, useVisiblePanes, hidePane } from "../shell/layout";
import { PaneArea } from "./PaneArea";

// The grid is under test here, not the panes it holds.
vi.mock("../editor/EditorPanel", () => ({ EditorPanel: () => <div data-pane="editor">Editor view</div> }));
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";

// The grid and the shell are checked here, not the terminal sessions: the
// real Terminal pane spawns shells and writes its own store file.
vi.mock("./panes/TerminalPane", () => ({
  TerminalPane: () => <div className="vt-placeholder" data-placeholder="terminal">Terminal</div>,
}));

let host: FakeHost;
const saves = () => host.calls("plugin:store|save").length;

function Area() {
  const visible = useVisiblePanes();
  return <PaneArea activePane="terminal" visible={visible} workspacePath="/w" />;
}

function cell(id: string): HTMLElement {
  return document.querySelector(`.vt-pane-cell[data-pane="${id}"]`) as HTMLElement;
}

function dataTransfer() {
  const data = new Map<string, string>();
  return {
    get types() {
      return [...data.keys()];
    },
    setData: (t: string, v: string) => void data.set(t, v),
    getData: (t: string) => data.get(t) ?? "",
    effectAllowed: "all",
    dropEffect: "none",
  };
}

// Our own drag data object, so the handlers' writes to it can be checked.
function drag(kind: "dragStart" | "dragOver" | "dragLeave" | "drop" | "dragEnd", el: Element, dt: ReturnType<typeof dataTransfer>, relatedTarget?: Element | null) {
  // The test DOM has no DragEvent; a plain event carries what the handlers read.
  const ev = createEvent[kind](el);
  Object.defineProperty(ev, "dataTransfer", { value: dt });
  if (relatedTarget !== undefined) Object.defineProperty(ev, "relatedTarget", { value: relatedTarget });
  fireEvent(el, ev);
}

function rect(el: Element, r: { left: number; top: number; width: number; height: number }) {
  el.getBoundingClientRect = () =>
    ({ ...r, x: r.left, y: r.top, right: r.left + r.width, bottom: r.top + r.height, toJSON() {} }) as DOMRect;
}

const flush = () => act(async () => {});

beforeEach(() => {
  resetLayoutForTests();
  host = createFakeHost();
});
afterEach(async () => {
  // Let writes started by the last case finish on its own host.
  await flush();
  setHostTransport(null);
});

describe("PaneGrid", () => {
  it("draws the four frames with their titles, footnotes and the active ring", () => {
    render(<Area />);
    const titles = Array.from(document.querySelectorAll(".vt-pane-title")).map((t) => t.textContent);
    expect(titles).toEqual(["Terminal", "Editor", "Tasks", "Agents"]);
    expect(within(cell("agents")).getByText("v0.49.0 · live")).toBeTruthy();
    expect(cell("terminal").querySelector(".vt-pane-active")).not.toBeNull();
    expect(cell("editor").querySelector(".vt-pane-active")).toBeNull();
  });

  it("keeps a closed pane mounted but not displayed", async () => {
    render(<Area />);
    fireEvent.click(screen.getByRole("button", { name: "Close Editor" }));
    await flush();
    expect(cell("editor").style.display).toBe("none");
    expect(cell("editor").querySelector('[data-pane="editor"]')).not.toBeNull();
    expect(cell("terminal").style.gridColumn).toBe("1 / 4");
    expect(host.disk("vantrel-layout.json")?.visible).toMatchObject({ visible: ["terminal", "tasks", "agents"] });
  });

  it("offers Show all panes when every pane is hidden", async () => {
    render(<Area />);
    expect(screen.queryByText("All panes hidden.")).toBeNull();
    act(() => ["terminal", "editor", "tasks", "agents"].forEach((id) => hidePane(id as never)));
    expect(screen.getByText("All panes hidden.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show all panes" }));
    expect(screen.queryByText("All panes hidden.")).toBeNull();
    expect(cell("agents").style.display).toBe("");
  });

  it("swaps two panes when one header is dropped on the other's cell", async () => {
    render(<Area />);
    const dt = dataTransfer();
    const header = cell("agents").querySelector("header")!;
    drag("dragStart", header, dt);
    expect(dt.getData("application/x-vantrel-pane")).toBe("agents");
    expect(dt.effectAllowed).toBe("move");

    drag("dragOver", cell("terminal"), dt);
    expect(cell("terminal").classList.contains("vt-drop-target")).toBe(true);
    // Moving onto a child keeps the mark; leaving the cell drops it.
    drag("dragLeave", cell("terminal"), dt, cell("terminal").querySelector("header"));
    expect(cell("terminal").classList.contains("vt-drop-target")).toBe(true);
    drag("dragLeave", cell("terminal"), dt, cell("editor"));
    expect(cell("terminal").classList.contains("vt-drop-target")).toBe(false);
    drag("dragOver", cell("terminal"), dt);
    drag("drop", cell("terminal"), dt);
    drag("dragEnd", header, dt);
    await flush();
    expect(cell("terminal").classList.contains("vt-drop-target")).toBe(false);
    expect(getPaneOrder()).toEqual(["agents", "editor", "tasks", "terminal"]);
    expect(cell("agents").style.gridRow).toBe("1 / 2");
    expect(host.disk("vantrel-layout.json")?.visible).toMatchObject({ order: ["agents", "editor", "tasks", "terminal"] });
  });

  it("ignores a drop on the dragged pane's own cell and drags of other data", async () => {
    render(<Area />);
    const dt = dataTransfer();
    drag("dragStart", cell("tasks").querySelector("header")!, dt);
    drag("dragOver", cell("tasks"), dt);
    expect(cell("tasks").classList.contains("vt-drop-target")).toBe(false);
    drag("drop", cell("tasks"), dt);

    const other = dataTransfer();
    other.setData("text/plain", "terminal");
    drag("dragOver", cell("editor"), other);
    expect(cell("editor").classList.contains("vt-drop-target")).toBe(false);
    drag("drop", cell("editor"), other);
    await flush();
    expect(getPaneOrder()).toEqual(["terminal", "editor", "tasks", "agents"]);
    expect(saves()).toBe(0);
  });

  it("does not start a drag from the close button", () => {
    render(<Area />);
    const dt = dataTransfer();
    drag("dragStart", screen.getByRole("button", { name: "Close Tasks" }), dt);
    expect(dt.types).toEqual([]);
  });

  it("drags the column splitter on the window, stops at 0.15 and writes once at release", async () => {
    render(<Area />);
    rect(screen.getByTestId("pane-grid"), { left: 100, top: 0, width: 1000, height: 800 });
    const handle = screen.getByRole("separator", { name: "Resize columns" });
    expect(handle.getAttribute("aria-orientation")).toBe("vertical");
    fireEvent.pointerDown(handle);
    act(() => {
      window.dispatchEvent(new MouseEvent("pointermove", { clientX: 400 }));
    });
    expect(getSplitFracs().colFrac).toBeCloseTo(0.3);
    expect(screen.getByTestId("pane-grid").style.gridTemplateColumns).toBe("0.3fr 6px 0.7fr");
    act(() => {
      window.dispatchEvent(new MouseEvent("pointermove", { clientX: 0 }));
    });
    expect(getSplitFracs().colFrac).toBe(0.15);
    expect(saves()).toBe(0);
    act(() => {
      window.dispatchEvent(new MouseEvent("pointerup"));
    });
    await flush();
    expect(saves()).toBe(1);
    expect(host.disk("vantrel-layout.json")?.visible).toMatchObject({ colFrac: 0.15 });
    // Released: later moves do nothing.
    act(() => {
      window.dispatchEvent(new MouseEvent("pointermove", { clientX: 900 }));
    });
    expect(getSplitFracs().colFrac).toBe(0.15);
  });

  it("drags the row splitter from the grid's top", async () => {
    render(<Area />);
    rect(screen.getByTestId("pane-grid"), { left: 0, top: 50, width: 1000, height: 500 });
    fireEvent.pointerDown(screen.getByRole("separator", { name: "Resize rows" }));
    act(() => {
      window.dispatchEvent(new MouseEvent("pointermove", { clientY: 300 }));
      window.dispatchEvent(new MouseEvent("pointercancel"));
    });
    await flush();
    expect(getSplitFracs().rowFrac).toBe(0.5);
    expect(saves()).toBe(1);
  });
});

describe("PaneArea", () => {
  it("keeps the preview column mounted but hidden until shown", async () => {
    render(<Area />);
    const column = document.querySelector(".vt-preview-column") as HTMLElement;
    expect(column.style.display).toBe("none");
    expect(screen.getByTestId("pane-area").style.gridTemplateColumns).toBe("1fr 0px 0px");
    act(() => togglePreview());
    expect(column.style.display).toBe("");
    expect(screen.getByTestId("pane-area").style.gridTemplateColumns).toBe("0.67fr 6px 0.33fr");
    fireEvent.click(within(column).getByRole("button", { name: "Close Preview" }));
    expect(getPreviewLayout().visible).toBe(false);
  });

  it("drags the preview splitter from the area's right edge", async () => {
    render(<Area />);
    act(() => togglePreview());
    rect(screen.getByTestId("pane-area"), { left: 0, top: 0, width: 1000, height: 800 });
    const handle = screen.getByRole("separator", { name: "Resize preview" });
    fireEvent.pointerDown(handle, { pointerId: 1 });
    fireEvent.pointerMove(handle, { pointerId: 1, clientX: 550 });
    expect(getPreviewLayout().frac).toBeCloseTo(0.45);
    fireEvent.pointerMove(handle, { pointerId: 1, clientX: 950 });
    expect(getPreviewLayout().frac).toBe(0.2);
    fireEvent.pointerUp(handle, { pointerId: 1 });
    await flush();
    const writes = saves();
    expect(host.disk("vantrel-layout.json")?.visible).toMatchObject({ previewFrac: 0.2, previewVisible: true });
    fireEvent.pointerMove(handle, { pointerId: 1, clientX: 500 });
    expect(getPreviewLayout().frac).toBe(0.2);
    expect(saves()).toBe(writes);
  });
});
