// The dialogs' shared frame: a dimmed backdrop whose press closes, a panel
// that keeps its own presses, and Escape anywhere to close.
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";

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
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  return (
    <div className="vt-backdrop" style={backdropStyle} onMouseDown={() => onClose()}>
      <div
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
  );
}
