import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";

// A field outside the dialog stands in for a terminal's input behind it.
function Page({ withField = false, onClose = () => {} }: { withField?: boolean; onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <textarea aria-label="behind" />
      <button onClick={() => setOpen(true)}>open</button>
      {open && (
        <Modal
          label="Settings"
          onClose={() => {
            onClose();
            setOpen(false);
          }}
        >
          {withField && <input aria-label="inside" autoFocus />}
          <p>body</p>
        </Modal>
      )}
    </div>
  );
}

describe("Modal and the keyboard", () => {
  it.each([
    ["no field of its own: the panel", false, "dialog"],
    ["a field that focuses itself keeps it", true, "inside"],
  ])("takes the keyboard from what was focused behind it (%s), and gives it back on close", (_, withField, holder) => {
    const onClose = vi.fn();
    const view = render(<Page withField={withField} onClose={onClose} />);
    const behind = view.getByLabelText("behind");
    behind.focus();
    act(() => view.getByText("open").click());
    const dialog = view.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    if (holder === "dialog") expect(document.activeElement).toBe(dialog);
    else expect(document.activeElement).toBe(view.getByLabelText("inside"));
    // Escape reaches the dialog, not the field behind it.
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(view.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(behind);
  });
});
