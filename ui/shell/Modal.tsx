// The dialogs' shared frame: a dimmed backdrop whose press closes, a panel
// that keeps its own presses, and Escape anywhere to close. The panel takes the
// keyboard when it opens (a terminal behind it would otherwise keep typing into
// its shell), and gives it back when it closes unless something else took it.
// It is drawn above the whole face (Overlay), wherever it was opened from.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { onBackdropPress, Overlay, useOverlayLayer } from "./Overlay";

export function Modal({
  onClose,
  label,
  width = 440,
  panelStyle,
  backdropStyle,
  children,
}: {
  onClose: () => void;
  label: string;
  width?: number;
  // Sizes a dialog may set beyond its width (height, offset from the top).
  panelStyle?: CSSProperties;
  backdropStyle?: CSSProperties;
  children: ReactNode;
}) {
  const close = useRef(onClose);
  close.current = onClose;
  const panel = useRef<HTMLDivElement>(null);
  // Read while rendering: a field inside may take the keyboard before effects run.
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    const own = panel.current;
    // A field inside that focused itself keeps the keyboard.
    if (own && !own.contains(document.activeElement)) own.focus({ preventScroll: true });
    return () => {
      const now = document.activeElement;
      if (before?.isConnected && (now === null || now === document.body)) before.focus({ preventScroll: true });
    };
  }, [before]);
  const isTop = useOverlayLayer();
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && isTop()) {
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isTop]);
  return (
    <Overlay>
      <div className="vt-backdrop" style={backdropStyle} onMouseDown={(e) => onBackdropPress(e, () => close.current())}>
        <div
          ref={panel}
          tabIndex={-1}
          className="vt-dialog"
          role="dialog"
          aria-modal="true"
          aria-label={label}
          style={{ "--vt-dialog-width": `${width}px`, ...panelStyle } as CSSProperties}
          onMouseDown={(e) => e.stopPropagation()}
        >
          {children}
        </div>
      </div>
    </Overlay>
  );
}
