// A drop-down menu under a button: the header menus and the editor's File menu.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { flushSync } from "react-dom";

export type MenuItem =
  | "divider"
  | { label: string; onSelect: () => void; disabled?: boolean; hint?: string; tone?: "danger" };

// An open menu closes on a press outside its root and on Escape, both heard
// before other handlers and left to them as well.
export function useMenuDismiss(open: boolean, setOpen: (open: boolean) => void, rootRef: RefObject<HTMLElement | null>) {
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (rootRef.current && e.target instanceof Node && rootRef.current.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open, setOpen, rootRef]);
}

export function DropdownMenu({
  label,
  trigger,
  items,
  align = "left",
}: {
  label: string;
  trigger?: ReactNode;
  items: readonly MenuItem[];
  align?: "left" | "right";
}) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  useMenuDismiss(open, setOpen, rootRef);

  return (
    <div className="vt-menu-root" ref={rootRef}>
      <button
        type="button"
        className="vt-menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {trigger ?? (
          <>
            {label} <span className="vt-menu-caret">▾</span>
          </>
        )}
      </button>
      {open && (
        <div role="menu" aria-label={label} className={align === "right" ? "vt-menu vt-menu-right" : "vt-menu"}>
          {items.map((item, i) =>
            item === "divider" ? (
              <div key={`divider-${i}`} role="separator" className="vt-menu-divider" />
            ) : (
              <button
                key={item.label}
                type="button"
                role="menuitem"
                className={item.tone === "danger" ? "vt-menu-item vt-menu-danger" : "vt-menu-item"}
                disabled={item.disabled}
                aria-disabled={item.disabled || undefined}
                onClick={() => {
                  if (item.disabled) return;
                  // Closed for real before the action, which may open a dialog or move focus.
                  flushSync(() => setOpen(false));
                  item.onSelect();
                }}
              >
                <span>{item.label}</span>
                {item.hint && <span className="vt-menu-hint vt-mono">{item.hint}</span>}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  );
}
