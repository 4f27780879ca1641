// Every tab of an overflowing strip in one list, so that any of a hundred is
// one choice away: shown only while the strip overflows, drawn above the
// whole face under its button, closed by a press outside or Escape.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Overlay } from "./Overlay";

export interface TabListEntry {
  id: string;
  label: string;
  title?: string;
}

export function TabListMenu({
  entries,
  activeId,
  onChoose,
  hiddenNow,
  fresh = [],
  className = "",
}: {
  entries: readonly TabListEntry[];
  activeId: string | null;
  onChoose: (id: string) => void;
  // The tabs out of sight at this moment, read when the list opens.
  hiddenNow: () => ReadonlySet<string>;
  // Tabs that opened by themselves and were not shown yet: marked here too,
  // since one may lie out of sight.
  fresh?: readonly string[];
  className?: string;
}) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ top: number; right: number; maxHeight: number } | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const anyFresh = entries.some((e) => fresh.includes(e.id));

  useLayoutEffect(() => {
    if (!open || !button.current) return;
    setHidden(hiddenNow());
    const r = button.current.getBoundingClientRect();
    setAt({ top: r.bottom + 4, right: Math.max(4, window.innerWidth - r.right), maxHeight: Math.max(120, window.innerHeight - r.bottom - 16) });
    menu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.scrollIntoView({ block: "nearest" });
    // Read once per opening, not again while it is open.
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menu.current?.contains(t) || button.current?.contains(t)) return;
      setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
    };
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`vt-tablist-button ${className}`}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label="All tabs"
        title={anyFresh ? "All tabs (a new one opened)" : "All tabs"}
        data-new={anyFresh || undefined}
        // The keyboard stays where the user types until a tab is chosen.
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((o) => !o)}
      >
        {anyFresh && <span className="vt-tablist-new-dot" />}▾
      </button>
      {open && at && (
        <Overlay>
          <div
            ref={menu}
            role="menu"
            aria-label="All tabs"
            className="vt-menu vt-tablist-menu"
            style={{ position: "fixed", top: at.top, right: at.right, left: "auto", maxHeight: at.maxHeight }}
          >
            {entries.map((e) => (
              <button
                key={e.id}
                type="button"
                role="menuitemradio"
                aria-checked={e.id === activeId}
                className="vt-menu-item vt-tablist-item"
                data-hidden={hidden.has(e.id)}
                title={e.title ?? e.label}
                onClick={() => {
                  setOpen(false);
                  onChoose(e.id);
                }}
              >
                <span className="vt-tablist-label">{e.label}</span>
                {fresh.includes(e.id) && <span className="vt-tablist-new-mark">new</span>}
              </button>
            ))}
          </div>
        </Overlay>
      )}
    </>
  );
}
