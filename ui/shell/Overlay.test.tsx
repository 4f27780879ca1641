import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";
import { OverlayHost } from "./Overlay";
import { PickerFrame, usePicker } from "./Picker";

function Picker({ onClose }: { onClose: () => void }) {
  const picker = usePicker();
  return (
    <PickerFrame
      picker={picker}
      count={0}
      onChoose={() => {}}
      onClose={onClose}
      testId="picker"
      label="Go to file"
      className="vt-picker"
      inputClassName="vt-picker-input"
      placeholder="Go to file…"
      listLabel="Files"
    >
      {null}
    </PickerFrame>
  );
}

const kinds = {
  modal: (onClose: () => void) => (
    <Modal label="Go to file" onClose={onClose}>
      <button>inside</button>
    </Modal>
  ),
  picker: (onClose: () => void) => <Picker onClose={onClose} />,
};

// A face with two panes: the dialog is opened from inside the first, whose
// content is its own stacking context, as the pane grid's is.
function Face({ kind, onBehind }: { kind: keyof typeof kinds; onBehind: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <OverlayHost>
      <div className="vt-pane-content" style={{ position: "relative", zIndex: 0 }} data-testid="pane">
        <button onClick={() => setOpen(true)}>open</button>
        {open && kinds[kind](() => setOpen(false))}
      </div>
      <div className="vt-pane-content" style={{ position: "relative", zIndex: 0 }}>
        <button onClick={onBehind}>mission</button>
      </div>
    </OverlayHost>
  );
}

describe.each(["modal", "picker"] as const)("a %s opened inside a pane", (kind) => {
  it("is drawn in the face's host, outside every pane", () => {
    render(<Face kind={kind} onBehind={() => {}} />);
    act(() => screen.getByText("open").click());
    const dialog = screen.getByRole("dialog", { name: "Go to file" });
    expect(screen.getByTestId("pane").contains(dialog)).toBe(false);
    expect(screen.getByTestId("overlay-host").contains(dialog)).toBe(true);
  });

  it("closes at a press on its backdrop, and the rest of that press reaches nothing behind it", async () => {
    const behind = vi.fn();
    render(<Face kind={kind} onBehind={behind} />);
    act(() => screen.getByText("open").click());
    const backdrop = screen.getByRole("dialog", { name: "Go to file" }).parentElement!;
    const mission = screen.getByText("mission");
    fireEvent.pointerDown(backdrop);
    const press = fireEvent.mouseDown(backdrop);
    expect(press).toBe(false); // the press takes no focus from where the keyboard was
    expect(screen.queryByRole("dialog")).toBeNull();
    // The release and click land where the backdrop was: on the mission.
    fireEvent.mouseUp(mission);
    fireEvent.click(mission);
    expect(behind).not.toHaveBeenCalled();
    // The next press is the user's own again.
    await act(() => new Promise((r) => setTimeout(r, 0)));
    fireEvent.click(mission);
    expect(behind).toHaveBeenCalledTimes(1);
  });
});

describe("dialogs over dialogs", () => {
  it("Escape closes only the newest; a second Escape the one under it", () => {
    function Two() {
      const [first, setFirst] = useState(true);
      const [second, setSecond] = useState(true);
      return (
        <OverlayHost>
          {first && (
            <Modal label="Settings" onClose={() => setFirst(false)}>
              <p>one</p>
            </Modal>
          )}
          {second && <Picker onClose={() => setSecond(false)} />}
        </OverlayHost>
      );
    }
    render(<Two />);
    const host = screen.getByTestId("overlay-host");
    // The newer one is drawn above: later in the host.
    expect([...host.children].map((c) => c.querySelector("[role=dialog]")?.getAttribute("aria-label"))).toEqual(["Settings", "Go to file"]);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Go to file" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
