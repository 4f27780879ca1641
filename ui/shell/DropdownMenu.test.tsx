import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { DropdownMenu, type MenuItem } from "./DropdownMenu";

function setup(items: MenuItem[], align?: "left" | "right") {
  render(
    <div>
      <DropdownMenu label="File" items={items} align={align} />
      <button type="button">outside</button>
    </div>,
  );
  return screen.getByRole("button", { name: /File/ });
}

describe("DropdownMenu", () => {
  it("is a menu button that opens a named menu with entries, hints and rules", () => {
    const button = setup([{ label: "Open", hint: "Ctrl/Cmd+O", onSelect: () => {} }, "divider", { label: "Delete", tone: "danger", onSelect: () => {} }], "right");
    expect(button.getAttribute("aria-haspopup")).toBe("menu");
    expect(button.getAttribute("aria-expanded")).toBe("false");
    expect(button.textContent).toContain("▾");
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const menu = screen.getByRole("menu", { name: "File" });
    expect(menu.className).toContain("vt-menu-right");
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["OpenCtrl/Cmd+O", "Delete"]);
    expect(screen.getByRole("separator")).toBeTruthy();
    expect(screen.getByRole("menuitem", { name: "Delete" }).className).toContain("vt-menu-danger");
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes first, then runs the chosen entry; a disabled one ignores clicks", () => {
    const seen: boolean[] = [];
    const disabled = vi.fn();
    const button = setup([
      { label: "Go", onSelect: () => seen.push(screen.queryByRole("menu") === null) },
      { label: "Nope", disabled: true, onSelect: disabled },
    ]);
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("menuitem", { name: "Nope" }));
    expect(disabled).not.toHaveBeenCalled();
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Go" }));
    expect(seen).toEqual([true]);
  });

  it("closes on a press outside and on Escape anywhere, without stopping the Escape", () => {
    const button = setup([{ label: "Go", onSelect: () => {} }]);
    fireEvent.click(button);
    fireEvent.mouseDown(screen.getByRole("menuitem", { name: "Go" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.mouseDown(screen.getByText("outside"));
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(button);
    const later = vi.fn();
    window.addEventListener("keydown", later);
    fireEvent.keyDown(screen.getByText("outside"), { key: "Escape" });
    window.removeEventListener("keydown", later);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(later).toHaveBeenCalled();
  });
});
