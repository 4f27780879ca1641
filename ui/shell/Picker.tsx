// The frame of the keyboard pickers (command palette, quick open): a query
// box over a list, arrows to move, Enter to choose, Escape or a press outside
// to close. Each picker draws its own rows, above the whole face (Overlay).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { onBackdropPress, Overlay, useOverlayLayer } from "./Overlay";

// Scrolls the least that shows `el` inside `box`.
export function keepInView(box: HTMLElement | null, el: HTMLElement | null): void {
  if (!box || !el) return;
  const top = el.offsetTop - box.offsetTop;
  const bottom = top + el.offsetHeight;
  if (top < box.scrollTop) box.scrollTop = top;
  else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight;
}

export interface PickerState {
  query: string;
  selected: number;
  setSelected: (i: number) => void;
}

export function usePicker(): PickerState & { setQuery: (q: string) => void } {
  const [query, setQueryState] = useState("");
  const [selected, setSelected] = useState(0);
  const setQuery = (q: string) => {
    setQueryState(q);
    setSelected(0);
  };
  return { query, selected, setSelected, setQuery };
}

export function PickerFrame({
  picker,
  count,
  onChoose,
  onClose,
  testId,
  label,
  className,
  inputClassName,
  placeholder,
  listLabel,
  footer,
  children,
}: {
  picker: ReturnType<typeof usePicker>;
  count: number;
  onChoose: (index: number) => void;
  onClose: () => void;
  testId: string;
  label: string;
  className: string;
  inputClassName: string;
  placeholder: string;
  listLabel: string;
  footer?: ReactNode;
  children: ReactNode;
}) {
  const { query, selected, setSelected, setQuery } = picker;
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  // The keyboard goes to the query box, and back where it was when the
  // picker is dismissed; a chosen entry's action decides where it goes.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const dismissed = useRef(false);
  useEffect(() => {
    inputRef.current?.focus();
    return () => {
      const now = document.activeElement;
      if (dismissed.current && before?.isConnected && (now === null || now === document.body)) before.focus({ preventScroll: true });
    };
  }, [before]);
  const isTop = useOverlayLayer();
  // Escape closes from anywhere, as every dialog does; the query box's own
  // Escape has been handled by then.
  const close = useRef(onClose);
  close.current = () => {
    dismissed.current = true;
    onClose();
  };
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !isTop()) return;
      e.preventDefault();
      close.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isTop]);
  useLayoutEffect(() => {
    keepInView(listRef.current, listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`) ?? null);
  }, [selected]);

  return (
    <Overlay>
      <div className="vt-backdrop vt-picker-backdrop" onMouseDown={(e) => onBackdropPress(e, () => close.current())} data-testid={testId}>
        <div className={className} role="dialog" aria-label={label} onMouseDown={(e) => e.stopPropagation()}>
          <input
            ref={inputRef}
            type="text"
            className={inputClassName}
            placeholder={placeholder}
            spellCheck={false}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") {
                e.preventDefault();
                setSelected(Math.max(0, Math.min(count - 1, selected + 1)));
              } else if (e.key === "ArrowUp") {
                e.preventDefault();
                setSelected(Math.max(0, selected - 1));
              } else if (e.key === "Enter") {
                e.preventDefault();
                onChoose(selected);
              } else if (e.key === "Escape") {
                e.preventDefault();
                close.current();
              }
            }}
          />
          <div className="vt-picker-list" ref={listRef} role="listbox" aria-label={listLabel}>
            {children}
          </div>
          {footer}
        </div>
      </div>
    </Overlay>
  );
}
